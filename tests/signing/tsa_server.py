#!/usr/bin/env python3
"""A throwaway RFC 3161 time-stamp authority on 127.0.0.1, for the signed-release test: each
POSTed TimeStampReq is answered by `openssl ts -reply` with the key and certificate given.
Prints its URL on the first line of its output, then serves until it is stopped.

  tsa_server.py TSA_KEY TSA_CERT CA_CERT"""

import http.server
import pathlib
import subprocess
import sys
import tempfile

KEY, CERT, CA = sys.argv[1:4]
CONFIG = """
[tsa]
default_tsa = tsa_config
[tsa_config]
serial = {scratch}/serial
signer_digest = sha256
default_policy = 1.3.6.1.4.1.99999.1
digests = sha256, sha384, sha512
accuracy = secs:1
ess_cert_id_alg = sha256
certs = {ca}
"""


class Authority(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        query = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        with tempfile.TemporaryDirectory() as scratch:
            folder = pathlib.Path(scratch)
            (folder / "serial").write_text("01\n")
            (folder / "tsa.cnf").write_text(CONFIG.format(scratch=scratch, ca=CA))
            (folder / "query").write_bytes(query)
            result = subprocess.run(
                ["openssl", "ts", "-reply", "-config", str(folder / "tsa.cnf"),
                 "-queryfile", str(folder / "query"), "-inkey", KEY, "-signer", CERT,
                 "-out", str(folder / "reply")], capture_output=True)
            reply = (folder / "reply").read_bytes() if result.returncode == 0 else None
        if reply is None:
            self.send_error(500, result.stderr.decode(errors="replace")[:200])
            return
        self.send_response(200)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(reply)))
        self.end_headers()
        self.wfile.write(reply)

    def log_message(self, *args):
        pass


server = http.server.HTTPServer(("127.0.0.1", 0), Authority)
print("http://127.0.0.1:%d/" % server.server_port, flush=True)
server.serve_forever()
