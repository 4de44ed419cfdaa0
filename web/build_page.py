#!/usr/bin/env python3
"""Builds ratecalc's page: the program's module, runtime, script and styles inline, and a
Content-Security-Policy that admits exactly those and nothing from anywhere else.

With --out, one self-contained file, for file:// and for handing out; its icon is inline.
With --site, the folder a school uploads to a web host: the same page as index.html, with the
web app manifest, the icons (icon.svg, and from --icons the PNGs made from it), the program as
JavaScript (--js) for browsers that cannot run WebAssembly, and a service worker that keeps the
site for offline use. The single file does not carry the JavaScript: it would more than double
the page, past its budget."""

import argparse
import base64
import hashlib
import html
import json
import pathlib
import re
import shutil
import urllib.parse

HERE = pathlib.Path(__file__).resolve().parent

# The site's icons as pictures; with them the worker keeps the page, its manifest, icon.svg and
# FALLBACK (write_site): everything the installed app needs to start offline.
SITE_PNGS = ["icon-192.png", "icon-512.png", "apple-touch-icon.png"]
# The program as JavaScript, for browsers without WebAssembly; kept too, for those offline.
FALLBACK = "ratecalc.js"


def source_hash(text):
    return "'sha256-%s'" % base64.b64encode(hashlib.sha256(text.encode()).digest()).decode()


def page(wasm, version, hosted, licences):
    style = (HERE / "page.css").read_text()
    script = (HERE / "runtime.js").read_text() + "\n" + (HERE / "page.js").read_text()
    journal = (HERE / "journal.js").read_text()
    # No request to anywhere else, and no code but the page's own: scripts only by their
    # hashes, WebAssembly compiled from the bytes in the page, downloads of the transcript
    # through a blob: link. Styles may be inline, so that a reader's own restyling (a
    # text-spacing bookmarklet, a reading extension) works: a style can load nothing here.
    # The hosted page may load its own icons, manifest and worker, and nothing more. Its
    # manifest comes under default-src, which every engine reads: WebKit knows no manifest-src
    # (it complains of it, and falls back to default-src), so everything else default-src
    # would let in from the site is named and refused.
    # The hosted page may also load the program as JavaScript (FALLBACK), from its own site,
    # where the browser cannot run WebAssembly.
    scripts = [source_hash(journal), source_hash(script)]
    if hosted:
        scripts.append("'self'")
        default = "'self'"
        sources = ["img-src 'self'", "worker-src 'self'", "connect-src 'none'",
                   "font-src 'none'", "media-src 'none'", "object-src 'none'",
                   "frame-src 'none'"]
        head = "\n".join([
            '<link rel="icon" href="icon.svg" type="image/svg+xml">',
            '<link rel="manifest" href="manifest.webmanifest">',
            # What iPadOS reads when the page is added to the Home Screen.
            '<link rel="apple-touch-icon" href="apple-touch-icon.png">',
            '<meta name="apple-mobile-web-app-capable" content="yes">',
            '<meta name="mobile-web-app-capable" content="yes">',
            '<meta name="apple-mobile-web-app-title" content="ratecalc">',
        ])
        attributes = ' data-worker="sw.js" data-fallback="%s"' % FALLBACK
    else:
        default = "'none'"
        sources = ["img-src data:"]
        # Named inline, so that no browser goes looking for /favicon.ico.
        drawing = re.sub(r"<!--.*?-->\n?", "", (HERE / "icon.svg").read_text(), flags=re.S)
        # Every character a URL may not hold raw, the blank among them, is percent-encoded.
        icon = urllib.parse.quote(drawing, safe="=:/'")
        head = '<link rel="icon" href="data:image/svg+xml,%s" type="image/svg+xml">' % icon
        attributes = ""
    csp = ["default-src %s" % default,
           "script-src %s 'wasm-unsafe-eval'" % " ".join(scripts),
           "style-src 'unsafe-inline'"] + sources + ["base-uri 'none'", "form-action 'none'"]
    text = (HERE / "page.html").read_text()
    for name, value in [("@HTML_ATTRIBUTES@", attributes), ("@CSP@", "; ".join(csp)),
                        ("@JOURNAL@", journal),
                        ("@HEAD@", head), ("@VERSION@", version), ("@STYLE@", style),
                        ("@SCRIPT@", script), ("@LICENCES@", html.escape(licences)),
                        ("@WASM@", base64.b64encode(wasm.read_bytes()).decode())]:
        assert name in text, name
        text = text.replace(name, value)
    return text


def manifest(version):
    return json.dumps({
        "name": "ratecalc",
        "short_name": "ratecalc",
        "lang": "en",
        "start_url": "./",
        "scope": "./",
        "display": "standalone",
        "theme_color": "#0b5394",
        "background_color": "#fdfdfb",
        "icons": [
            {"src": "icon-192.png", "sizes": "192x192", "type": "image/png", "purpose": "any"},
            # Drawn inside the middle 80 %, so a launcher may cut it to any shape.
            {"src": "icon-512.png", "sizes": "512x512", "type": "image/png",
             "purpose": "maskable"},
            {"src": "icon.svg", "sizes": "any", "type": "image/svg+xml", "purpose": "any"},
        ],
        # Last, where the worker looks for the version (write_site).
        "description": "Rate of a chemical change, for chemistry classes (version %s)" % version,
    }, indent=2) + "\n"


def write_site(folder, wasm, version, icons, licences, javascript):
    if folder.exists():
        shutil.rmtree(folder)
    folder.mkdir(parents=True)
    # Each text file ends with the version it is of, in words that survive a host's rewriting
    # (line ends, compression, hidden e-mail addresses): the worker keeps a version only when
    # every file it is given ends so, neither another version's nor cut short by an upload
    # under way, and the page runs only its own version's JavaScript. The PNGs carry none:
    # each version draws them from the same icon. These are all the files the worker keeps.
    comment = "<!-- ratecalc %s -->" % version
    stamps = {"./": comment, "index.html": comment,
              "manifest.webmanifest": '(version %s)"\n}' % version, "icon.svg": comment,
              FALLBACK: 'RatecalcJs.version = "%s";' % version}
    stamps.update({name: None for name in SITE_PNGS})
    (folder / "index.html").write_text(
        page(wasm, version, hosted=True, licences=licences) + comment + "\n")
    (folder / "manifest.webmanifest").write_text(manifest(version))
    (folder / "icon.svg").write_text((HERE / "icon.svg").read_text() + comment + "\n")
    (folder / FALLBACK).write_text(javascript.read_text() + stamps[FALLBACK] + "\n")
    for name in SITE_PNGS:
        shutil.copyfile(icons / name, folder / name)
    worker = (HERE / "sw.js").read_text()
    for name, value in [("@VERSION@", version), ("@FILES@", json.dumps(stamps, indent=4))]:
        assert name in worker, name
        worker = worker.replace(name, value)
    (folder / "sw.js").write_text(worker)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--wasm", required=True, type=pathlib.Path)
    parser.add_argument("--version", required=True)
    parser.add_argument("--out", type=pathlib.Path, help="the single-file page")
    parser.add_argument("--site", type=pathlib.Path, help="the hosted site's folder")
    parser.add_argument("--icons", type=pathlib.Path, help="the site's PNG icons (with --site)")
    parser.add_argument("--js", type=pathlib.Path,
                        help="the program as JavaScript, from wrap_wasm2js.py (with --site)")
    parser.add_argument("--licence", required=True, type=pathlib.Path, help="ratecalc's own")
    parser.add_argument("--notices", required=True, type=pathlib.Path,
                        help="the third-party notices of what the module holds")
    args = parser.parse_args()
    # Whoever passes the page on passes these on with it, so they are in it, not fetched.
    licences = args.licence.read_text().rstrip("\n") + "\n\n\n" + args.notices.read_text()
    if args.out:
        args.out.write_text(page(args.wasm, args.version, hosted=False, licences=licences))
    if args.site:
        write_site(args.site, args.wasm, args.version, args.icons, licences, args.js)


if __name__ == "__main__":
    main()
