"""Configuring the build: which updater key a build trusts, and what a release build refuses.

Each case configures the core alone (no shell, tests or benchmarks) into a folder of its own.
"""
import base64
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
HTTPS = ["-DVH_COMMUNITY_URL=https://community.example", "-DVH_MASTER_URL=https://master.example"]
# The stand-in key that was once kept in the repository, whose secret half is public.
PUBLISHED = ("dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNkQ0NDg5NTVCN0QwQzEzNQpSV1Exd2RDM1ZZbEViWkk4T1piNmdv"
             "STZ4RHg1UHRQdWcrRUp2REtscDNsWnZ6bExsWFo0em1Dawo=")


def configure(build, *args):
    done = subprocess.run(["cmake", "-S", REPO, "-B", build, "-DVH_BUILD_SHELL=OFF", "-DVH_BUILD_TESTS=OFF",
                           "-DVH_BUILD_BENCH=OFF", *args], capture_output=True, text=True, timeout=300)
    return done.returncode, done.stdout + done.stderr


def embedded_key(build):
    with open(os.path.join(build, "generated", "build_config.hpp")) as f:
        line = next(l for l in f if "updater_pubkey" in l)
    return line.split('"')[1]


@unittest.skipUnless(shutil.which("minisign"), "needs the minisign program")
class UpdaterKeyConfiguration(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="vh-configure-")
        self.addCleanup(shutil.rmtree, self.tmp, True)

    def own_key(self):
        """A key pair made with minisign directly, not by a script of this repository."""
        folder = os.path.join(self.tmp, "own")
        os.makedirs(folder)
        done = subprocess.run(["minisign", "-G", "-W", "-p", f"{folder}/k.pub", "-s", f"{folder}/k.key"],
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=30)
        self.assertEqual(done.returncode, 0, done.stderr)
        with open(f"{folder}/k.pub", "rb") as f:
            return base64.b64encode(f.read()).decode()

    def test_a_development_build_trusts_the_stand_in_key_made_in_its_folder(self):
        build = os.path.join(self.tmp, "dev")
        status, output = configure(build)
        self.assertEqual(status, 0, output)
        with open(os.path.join(build, "standin-keys", "updater.pub.b64")) as f:
            made = f.read().strip()
        self.assertEqual(embedded_key(build), made)
        self.assertTrue(base64.b64decode(made).startswith(b"untrusted comment: stand-in test key, never ship"))
        # Configured again, the same key is kept; a folder configured with the published key drops it.
        status, output = configure(build, f"-DVH_UPDATER_PUBKEY={PUBLISHED}")
        self.assertEqual(status, 0, output)
        self.assertEqual(embedded_key(build), made)

    def test_a_release_build_refuses_plain_http_and_keys_made_here(self):
        stand_in = subprocess.run([sys.executable, os.path.join(REPO, "tools", "standin", "standin.py"), "keygen",
                                   "--dir", os.path.join(self.tmp, "keys")], capture_output=True, text=True,
                                  timeout=60)
        self.assertEqual(stand_in.returncode, 0, stand_in.stderr)
        with open(os.path.join(self.tmp, "keys", "updater.pub.b64")) as f:
            stand_in_key = f.read().strip()
        own = self.own_key()
        cases = [
            ("defaults: plain http", [], "needs an https host in VH_COMMUNITY_URL"),
            ("plain-http master server", ["-DVH_COMMUNITY_URL=https://c.example", "-DVH_MASTER_URL=http://m.example"],
             "needs an https host in VH_MASTER_URL"),
            ("a stand-in key", HTTPS + [f"-DVH_UPDATER_PUBKEY={stand_in_key}"], "cannot trust VH_UPDATER_PUBKEY"),
            ("the published key", HTTPS + [f"-DVH_UPDATER_PUBKEY={PUBLISHED}"], "cannot trust VH_UPDATER_PUBKEY"),
            ("no key: self-update off", HTTPS, None),
            ("the maker's own key", HTTPS + [f"-DVH_UPDATER_PUBKEY={own}"], None),
        ]
        for what, args, refusal in cases:
            with self.subTest(what):
                build = os.path.join(self.tmp, what.replace(" ", "-").replace(":", ""))
                status, output = configure(build, "-DVH_RELEASE=ON", *args)
                if refusal:
                    self.assertNotEqual(status, 0, output)
                    self.assertIn(refusal, " ".join(output.split()))
                else:
                    self.assertEqual(status, 0, output)
                    self.assertFalse(os.path.exists(os.path.join(build, "standin-keys")))
                    self.assertEqual(embedded_key(build), own if "own" in what else "")


if __name__ == "__main__":
    unittest.main()
