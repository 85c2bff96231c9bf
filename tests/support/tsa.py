#!/usr/bin/env python3
"""A time-stamp authority for the tests, on 127.0.0.1 only.

  tsa.py make DIR    a CA of its own and a signer under it (and another CA)
  tsa.py serve DIR   answers POSTs with `openssl ts -reply`; prints its port

What it answers is read from DIR/mode at each request: "ok" (the default),
"garbage" (200 with bytes that are no reply), "error" (HTTP 500).
"""
import http.server
import os
import subprocess
import sys
import tempfile

CONFIG = """
[ req ]
distinguished_name = dn
[ dn ]
[ ca_ext ]
basicConstraints = critical,CA:true
keyUsage = critical,keyCertSign,cRLSign
[ tsa_ext ]
basicConstraints = critical,CA:false
keyUsage = critical,digitalSignature
extendedKeyUsage = critical,timeStamping
[ tsa ]
default_tsa = tsa_config
[ tsa_config ]
dir = {dir}
serial = $dir/serial
signer_cert = $dir/tsa.crt
certs = $dir/ca.crt
signer_key = $dir/tsa.key
signer_digest = sha256
default_policy = 1.2.3.4.1
digests = sha256
accuracy = secs:1
ordering = no
tsa_name = yes
ess_cert_id_chain = no
ess_cert_id_alg = sha256
crypto_device = builtin
"""


def openssl(folder, *args):
    subprocess.run(["openssl", *args], cwd=folder, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def make(folder):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "tsa.cnf"), "w") as f:
        f.write(CONFIG.format(dir=os.path.abspath(folder)))
    with open(os.path.join(folder, "serial"), "w") as f:
        f.write("01\n")
    for prefix in ("", "other-"):
        openssl(folder, "req", "-config", "tsa.cnf", "-x509", "-newkey", "rsa:2048", "-nodes",
                "-keyout", prefix + "ca.key", "-out", prefix + "ca.crt",
                "-subj", "/CN=Test CA " + prefix, "-days", "30", "-extensions", "ca_ext")
    openssl(folder, "req", "-config", "tsa.cnf", "-newkey", "rsa:2048", "-nodes",
            "-keyout", "tsa.key", "-out", "tsa.csr", "-subj", "/CN=Test TSA")
    openssl(folder, "x509", "-req", "-in", "tsa.csr", "-CA", "ca.crt", "-CAkey", "ca.key",
            "-CAcreateserial", "-out", "tsa.crt", "-days", "30",
            "-extfile", "tsa.cnf", "-extensions", "tsa_ext")


def serve(folder):
    class Handler(http.server.BaseHTTPRequestHandler):
        def do_POST(self):
            query = self.rfile.read(int(self.headers.get("Content-Length", "0")))
            try:
                with open(os.path.join(folder, "mode")) as f:
                    mode = f.read().strip()
            except OSError:
                mode = "ok"
            with open(os.path.join(folder, "requests"), "a") as f:
                f.write(self.headers.get("Content-Type", "") + "\n")
            if mode == "error":
                self.send_error(500)
                return
            if mode == "garbage":
                body = b"<html>busy</html>"
            else:
                with tempfile.TemporaryDirectory() as tmp:
                    with open(os.path.join(tmp, "q.tsq"), "wb") as f:
                        f.write(query)
                    openssl(folder, "ts", "-reply", "-config", "tsa.cnf",
                            "-queryfile", os.path.join(tmp, "q.tsq"),
                            "-out", os.path.join(tmp, "r.tsr"))
                    with open(os.path.join(tmp, "r.tsr"), "rb") as f:
                        body = f.read()
            self.send_response(200)
            self.send_header("Content-Type", "application/timestamp-reply")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    if len(sys.argv) != 3 or sys.argv[1] not in ("make", "serve"):
        sys.exit(__doc__)
    make(sys.argv[2]) if sys.argv[1] == "make" else serve(sys.argv[2])
