#!/usr/bin/env python3
"""Builds ratecalc.html: the page with its module, runtime, script and styles inline, and a
Content-Security-Policy that admits exactly those and nothing from anywhere else."""

import argparse
import base64
import hashlib
import pathlib

HERE = pathlib.Path(__file__).resolve().parent


def source_hash(text):
    return "'sha256-%s'" % base64.b64encode(hashlib.sha256(text.encode()).digest()).decode()


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--wasm", required=True, type=pathlib.Path)
    parser.add_argument("--version", required=True)
    parser.add_argument("--out", required=True, type=pathlib.Path)
    args = parser.parse_args()

    style = (HERE / "page.css").read_text()
    script = (HERE / "runtime.js").read_text() + "\n" + (HERE / "page.js").read_text()
    # No request of any kind: scripts and styles only by their hashes, WebAssembly compiled
    # from the bytes in the page, downloads of the transcript through a blob: link.
    csp = "; ".join([
        "default-src 'none'",
        "script-src %s 'wasm-unsafe-eval'" % source_hash(script),
        "style-src %s" % source_hash(style),
        "base-uri 'none'",
        "form-action 'none'",
    ])
    page = (HERE / "page.html").read_text()
    for name, value in [("@CSP@", csp), ("@VERSION@", args.version), ("@STYLE@", style),
                        ("@SCRIPT@", script),
                        ("@WASM@", base64.b64encode(args.wasm.read_bytes()).decode())]:
        assert name in page, name
        page = page.replace(name, value)
    args.out.write_text(page)


if __name__ == "__main__":
    main()
