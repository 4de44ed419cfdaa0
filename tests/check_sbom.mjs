// Validates a CycloneDX 1.6 JSON bill of materials with CycloneDX's own strict validator.
// Usage: node check_sbom.mjs FILE.cdx.json   (exit status 0 when it is valid)
import { readFileSync } from "node:fs";
import { Validation } from "@cyclonedx/cyclonedx-library";

const text = readFileSync(process.argv[2], "utf8");
// The validator is named by the CycloneDX version it checks against.
const validator = new Validation.JsonStrictValidator("1.6");
const errors = await validator.validate(text);
if (errors === null) {
    console.log(`ok: CycloneDX's JsonStrictValidator finds ${process.argv[2]} valid (1.6)`);
} else {
    console.log(JSON.stringify(errors, null, 2));
    process.exit(1);
}
