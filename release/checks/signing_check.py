#!/usr/bin/env python3
"""Checks the signing of tools/package with throwaway self-signed
certificates that openssl makes here.

  signing_check.py PACKAGE_DIR WORK_DIR
      PACKAGE_DIR holds what tools/package made without --sign (nothing in it
      may be signed); the signed packages are made in WORK_DIR. The version
      resource and the manifest of the signed exe are read back by the
      end-to-end tests' VersionE2eTest under Wine, in $WINEPREFIX.
"""
import http.server
import os
import pathlib
import re
import shutil
import subprocess
import sys
import threading
import zipfile

ROOT = pathlib.Path(__file__).resolve().parents[2]
E2E_TEST = ROOT / "build" / "windows" / "tests" / "e2e" / "e2e_test.exe"
PASSWORD = "correct horse"
SIGNING_VARIABLES = ("HIVETRIM_SIGN_PASSWORD", "HIVETRIM_SIGN_TIMESTAMP")


def fail(message):
    sys.exit(f"signing_check: {message}")


def make_certificate(work_dir, name, password):
    """A self-signed code-signing certificate: (NAME.pfx with its key, NAME.pem)."""
    key, pem, pfx = (work_dir / f"{name}.{suffix}" for suffix in ("key", "pem", "pfx"))
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", pem,
                    "-days", "2", "-subj", f"/CN=hivetrim test signing {name}",
                    "-addext", "extendedKeyUsage=codeSigning"], check=True, capture_output=True)
    subprocess.run(["openssl", "pkcs12", "-export", "-inkey", key, "-in", pem, "-out", pfx,
                    "-passout", "env:PFX_PASSWORD"], check=True, env={**os.environ, "PFX_PASSWORD": password})
    return pfx, pem


def package(output, certificate, **variables):
    """tools/package --sign with only the given signing variables set."""
    environment = {name: value for name, value in os.environ.items()
                   if name not in SIGNING_VARIABLES and not name.lower().endswith("_proxy")}
    environment.update(variables)
    return subprocess.run([ROOT / "tools" / "package", "--sign", certificate, "--output", output],
                          env=environment, capture_output=True, text=True, timeout=1800)


def verification(path, ca_file):
    return subprocess.run(["osslsigncode", "verify", "-CAfile", ca_file, "-in", path], capture_output=True,
                          text=True)


def exe_from_zip(package_dir, target):
    [archive] = pathlib.Path(package_dir).glob("hivetrim-*-win64.zip")
    with zipfile.ZipFile(archive) as zf:
        [name] = [name for name in zf.namelist() if name.endswith("/hivetrim.exe")]
        target.write_bytes(zf.read(name))
    return target


def exe_from_msi(package_dir, target_dir):
    [msi] = pathlib.Path(package_dir).glob("hivetrim-*-x64.msi")
    subprocess.run(["msiextract", "-C", target_dir, msi], check=True, capture_output=True)
    return target_dir / "hivetrim" / "hivetrim.exe"


def check_unsigned(package_dir, ca_file, work_dir):
    [msi] = pathlib.Path(package_dir).glob("hivetrim-*-x64.msi")
    for path in (exe_from_zip(package_dir, work_dir / "unsigned.exe"), msi):
        result = verification(path, ca_file)
        if result.returncode == 0 or "no signature" not in (result.stdout + result.stderr).lower():
            fail(f"{path.name} of the package made without --sign is signed, or unreadable:\n{result.stdout}")
    print("without --sign: neither the exe nor the MSI is signed")


def check_signed(output, ca_file, work_dir):
    work_dir.mkdir(exist_ok=True)
    subprocess.run(["sha256sum", "--quiet", "-c", "SHA256SUMS"], cwd=output, check=True)
    exe = exe_from_zip(output, work_dir / "signed.exe")
    if exe.read_bytes() != exe_from_msi(output, work_dir / "msi-files").read_bytes():
        fail("the MSI holds another hivetrim.exe than the zip")
    [msi] = pathlib.Path(output).glob("hivetrim-*-x64.msi")
    for path in (exe, msi):
        result = verification(path, ca_file)
        if result.returncode != 0 or "Signature verification: ok" not in result.stdout:
            fail(f"osslsigncode verify -CAfile of {path.name}:\n{result.stdout}{result.stderr}")
    check_metadata_signature(msi, verification(msi, ca_file).stdout)
    return exe


def check_metadata_signature(msi, verified):
    """The MSI's signature covers its metadata too: it has the
    MsiDigitalSignatureEx stream that signtool writes, and that hash holds."""
    streams = subprocess.run(["msiinfo", "streams", msi], check=True, capture_output=True, text=True).stdout
    if "\x05MsiDigitalSignatureEx" not in streams.splitlines():
        fail(f"{msi.name} has no MsiDigitalSignatureEx stream: {streams.split()}")
    current = re.search(r"^Current MsiDigitalSignatureEx\s*: ([0-9A-F]+)", verified, re.MULTILINE)
    calculated = re.search(r"^Calculated MsiDigitalSignatureEx\s*: ([0-9A-F]+)", verified, re.MULTILINE)
    if not current or not calculated or current.group(1) != calculated.group(1):
        fail(f"the MsiDigitalSignatureEx of {msi.name} does not verify:\n{verified}")


def check_version_resource(exe):
    """The e2e tests that read the version resource and the manifest, run on
    `exe`; started up to three times, since a Wine process now and then fails
    to start (status 1, no output)."""
    for attempt in range(1, 4):
        result = subprocess.run([ROOT / "tools" / "wine-run", E2E_TEST, "--gtest_filter=VersionE2eTest.*"],
                                env={**os.environ, "HIVETRIM_E2E_EXE": str(exe)}, stdin=subprocess.DEVNULL,
                                capture_output=True, text=True, errors="replace", timeout=600)
        if result.returncode == 0 and "[  PASSED  ] 2 tests" in result.stdout:
            return
        if result.returncode != 1 or result.stdout or result.stderr:
            break
        if attempt < 3:
            print("signing_check: VersionE2eTest did not start (status 1, no output); trying again", file=sys.stderr)
    fail(f"VersionE2eTest on the signed exe:\n{result.stdout}{result.stderr}")


def folder_files(directory):
    """{name: bytes} of the files in `directory`, and the names of its staging folders."""
    directory = pathlib.Path(directory)
    return ({path.name: path.read_bytes() for path in directory.iterdir() if path.is_file()},
            sorted(path.name for path in directory.glob(".package.*")))


def check_failure(output, before, result, *expected_words):
    """The packaging failed, said why, and left the folder as it was: the earlier package of this version too."""
    if result.returncode == 0:
        fail(f"tools/package --sign succeeded, expected a failure:\n{result.stdout}")
    for words in ("could not sign hivetrim.exe", "No package was written", *expected_words):
        if words not in result.stderr:
            fail(f"tools/package --sign failed without saying {words!r}:\n{result.stderr}")
    after = folder_files(output)
    if after != before:
        fail(f"the failed packaging changed {output}: {sorted(before[0])} and {before[1]} before, "
             f"{sorted(after[0])} and {after[1]} after")


class TimeStampRecorder(http.server.BaseHTTPRequestHandler):
    """Records the requests of a time-stamp client and refuses them."""
    requests = []

    def do_POST(self):  # noqa: N802 (the name http.server calls)
        body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
        TimeStampRecorder.requests.append((self.path, self.headers.get("Content-Type"), len(body)))
        self.send_response(503)
        self.end_headers()

    def log_message(self, *arguments):
        pass


def main(package_dir, work_dir):
    work_dir = pathlib.Path(work_dir).resolve()
    shutil.rmtree(work_dir, ignore_errors=True)
    work_dir.mkdir(parents=True)
    pfx, pem = make_certificate(work_dir, "password", PASSWORD)
    check_unsigned(package_dir, pem, work_dir)

    signed = work_dir / "signed"
    result = package(signed, pfx, HIVETRIM_SIGN_PASSWORD=PASSWORD)
    if result.returncode != 0:
        fail(f"tools/package --sign failed:\n{result.stdout}{result.stderr}")
    check_version_resource(check_signed(signed, pem, work_dir))
    print("--sign: the exe in the zip and in the MSI and the MSI verify, the MSI's signature with its "
          "metadata (MsiDigitalSignatureEx); the signed exe's version resource and manifest read back")

    empty_pfx, empty_pem = make_certificate(work_dir, "empty", "")
    unset = work_dir / "unset"
    result = package(unset, empty_pfx)
    if result.returncode != 0:
        fail(f"tools/package --sign with HIVETRIM_SIGN_PASSWORD unset failed:\n{result.stdout}{result.stderr}")
    check_signed(unset, empty_pem, work_dir / "unset-files")
    print("--sign with HIVETRIM_SIGN_PASSWORD unset: the empty password")

    wrong = work_dir / "wrong"
    shutil.copytree(signed, wrong)  # an earlier package of this version, which the failure must keep
    before = folder_files(wrong)
    check_failure(wrong, before, package(wrong, pfx, HIVETRIM_SIGN_PASSWORD="wrong " + PASSWORD),
                  "HIVETRIM_SIGN_PASSWORD")
    print("--sign with a wrong password: fails, says so, keeps the folder's earlier package as it was")

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), TimeStampRecorder)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    url = f"http://127.0.0.1:{server.server_address[1]}/tsa"
    stamped = work_dir / "stamped"
    shutil.copytree(signed, stamped)
    before = folder_files(stamped)
    try:
        result = package(stamped, pfx, HIVETRIM_SIGN_PASSWORD=PASSWORD, HIVETRIM_SIGN_TIMESTAMP=url)
    finally:
        server.shutdown()
    check_failure(stamped, before, result, url)
    if not any(path == "/tsa" and kind == "application/timestamp-query" for path, kind, _ in
               TimeStampRecorder.requests):
        fail(f"no RFC 3161 time-stamp request reached {url}: {TimeStampRecorder.requests}")
    print("HIVETRIM_SIGN_TIMESTAMP: the time-stamp server is asked, and its refusal fails the packaging and "
          "keeps the folder's earlier package as it was")


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    main(*sys.argv[1:])
