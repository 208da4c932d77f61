"""The installed window where the system refuses its web engine's sandbox,
and its AppArmor profile: runs customer.sh in one fresh chroot of RELEASE
(scripts/chroot, the flavour `minimal`), with what it talks to outside it on
this machine's loopback, which the chroot shares:

  - the build's dashboard (DASHBOARD_URL), over HTTPS with a certificate
    of a throwaway authority that customer.sh makes the chroot trust, on a
    loopback address of this release's own (127.39.N.1) that the chroot's
    /etc/hosts gives the agency's host: its page asks the window for
    claude_status and posts the answer back, which GET /loaded returns;
  - an Xvfb, whose socket the chroot gets.

    customer_test.py RELEASE SOURCE_DIR WORK DASHBOARD_URL

make_packages.sh has filled WORK/debs. Exits 77 (skipped) where chroots
cannot be made: not root, no mmdebstrap, or inside one of them already.
"""

import json
import os
import subprocess
import sys
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "support"))
from harness import chroot, https_server, procs  # noqa: E402

# Per release: the loopback address of its dashboard, and the users it may
# run the window as (one that owns no process).
RELEASES = {"bookworm": ("127.39.12.1", (47250, 47274)), "trixie": ("127.39.13.1", (47275, 47299))}

PAGE = b"""<!doctype html><meta charset="utf-8"><title>Dashboard</title><p>dashboard</p><script>
vort.invoke('claude_status').then(v => ({ok: true, value: v}), e => ({ok: false, value: String(e)}))
  .then(status => fetch('/result', {method: 'POST', body: JSON.stringify(status)}));
</script>
"""


def handler(results):
    class Handler(https_server.QuietHandler):
        def do_GET(self):
            path = urllib.parse.urlsplit(self.path).path
            if path.endswith("/dashboard"):
                self.reply(200, PAGE, "text/html; charset=utf-8")
            elif path == "/loaded" and results:
                self.reply(200, json.dumps(results[-1], sort_keys=True).encode(), "application/json")
            else:
                self.reply(404)

        def do_POST(self):
            results.append(json.loads(self.rfile.read(int(self.headers.get("content-length", "0")))))
            self.reply(204)

    return Handler


def certificates(work, host):
    """A throwaway authority and the dashboard's certificate signed by it."""
    def openssl(*args):
        subprocess.run(["openssl", *args], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "3650", "-subj", "/CN=Kelvara VORT test authority",
            "-keyout", f"{work}/ca.key", "-out", f"{work}/ca.pem")
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-subj", f"/CN={host}", "-keyout", f"{work}/key.pem",
            "-out", f"{work}/request.pem")
    with open(f"{work}/extensions", "w") as f:
        f.write(f"subjectAltName=DNS:{host}\n")
    openssl("x509", "-req", "-in", f"{work}/request.pem", "-CA", f"{work}/ca.pem", "-CAkey", f"{work}/ca.key",
            "-CAcreateserial", "-days", "3650", "-extfile", f"{work}/extensions", "-out", f"{work}/cert.pem")


def main():
    release, source_dir, work, dashboard_url = sys.argv[1:5]
    if (why := chroot.refusal()):
        print(f"skipped: {why}")
        return chroot.SKIP
    address, uids = RELEASES[release]
    uid = procs.free_uid(*uids)
    if uid is None:
        print(f"FAIL: every uid from {uids[0]} to {uids[1]} owns a process")
        return 1
    dashboard = urllib.parse.urlsplit(dashboard_url)
    origin = f"https://{dashboard.netloc}"
    run_dir = f"{work}/{release}"
    os.makedirs(run_dir, exist_ok=True)
    certificates(run_dir, dashboard.hostname)

    results = []
    servers = https_server.listen(handler(results), dashboard.port or 443,
                                  https_server.tls_context(f"{run_dir}/cert.pem", f"{run_dir}/key.pem"),
                                  hosts=(address,), busy_timeout=30)
    options = ["--ro-bind", f"{work}/debs:/debs", "--ro-bind", f"{run_dir}/ca.pem:/checks/ca.pem",
               "--ro-bind", f"{source_dir}/tests/sandbox/customer.sh:/checks/customer.sh"]
    command = ["bash", "/checks/customer.sh", str(uid), dashboard.hostname, address, origin]
    return chroot.run_with_display(source_dir, release, "minimal", options, command, servers)


if __name__ == "__main__":
    sys.exit(main())
