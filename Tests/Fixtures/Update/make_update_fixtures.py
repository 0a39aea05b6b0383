#!/usr/bin/python3
"""Update archives for the updater tests: one good signed installation and one
archive per way an update can be refused. Run by the build with Debian's
python3: make_update_fixtures.py <output folder> <signing command>.

Keys are Ed25519 keys from fixed seeds, so every build makes the same bytes
(Ed25519 signatures are themselves deterministic); installations are signed
with the program's own signing command (one listing made by wrong means is
signed with `openssl pkeyutl`). Each archive gets a "<name>.sha256" beside it."""

import base64
import hashlib
import os
import shutil
import stat
import subprocess
import sys
import zipfile

OUT = sys.argv[1]
SIGNER = sys.argv[2]
IDENTIFIER = "com.quarnesh.lorvane"
VERSION = "1.4.3"
OPENSSL = "/usr/bin/openssl"


def run(*arguments):
    subprocess.run(arguments, check=True)


# PKCS #8 wrapping of a raw Ed25519 private key (RFC 8410): these bytes, then the 32-byte seed.
ED25519_PRIVATE_KEY_PREFIX = bytes.fromhex("302e020100300506032b657004220420")


def make_key(name):
    """A test signing key whose seed is the SHA-256 of its file name."""
    path = os.path.join(OUT, name)
    der = ED25519_PRIVATE_KEY_PREFIX + hashlib.sha256(name.encode()).digest()
    write(path, "-----BEGIN PRIVATE KEY-----\n" + base64.b64encode(der).decode() + "\n-----END PRIVATE KEY-----\n",
          0o600)
    return path


def raw_public_key_hex(key):
    der = subprocess.run([OPENSSL, "pkey", "-in", key, "-pubout", "-outform", "DER"], check=True,
                         capture_output=True).stdout
    return der[-32:].hex()


def write(path, text, mode=0o644):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as file:
        file.write(text.encode() if isinstance(text, str) else text)
    os.chmod(path, mode)


def installation(root, release=None, executable=True, with_release=True):
    """A small installation folder "lorvane" below root; returns its path."""
    folder = os.path.join(root, "lorvane")
    shutil.rmtree(folder, ignore_errors=True)
    if with_release:
        write(os.path.join(folder, "lorvane-release"),
              release if release is not None else f"ID={IDENTIFIER}\nVERSION={VERSION}\n")
    # The new program: it leaves a mark in the home folder and ends at once.
    write(os.path.join(folder, "bin", "lorvane"),
          f'#!/bin/sh\necho "new {VERSION}" >> "$HOME/lorvane-started"\n', 0o755 if executable else 0o644)
    write(os.path.join(folder, ".hidden", "settings.conf"), "hidden=1\n")
    write(os.path.join(folder, "share", "readme.txt"), "Lorvane\n")
    return folder


def sign(folder, key):
    run(SIGNER, folder, key)


def add_tree(archive, folder, top, compression=zipfile.ZIP_DEFLATED):
    for current, folders, files in os.walk(folder):
        folders.sort()
        relative = os.path.relpath(current, folder)
        prefix = top if relative == "." else f"{top}/{relative}"
        info = zipfile.ZipInfo(prefix + "/")
        info.external_attr = (stat.S_IFDIR | 0o755) << 16 | 0x10
        archive.writestr(info, b"")
        for name in sorted(files):
            path = os.path.join(current, name)
            info = zipfile.ZipInfo(f"{prefix}/{name}")
            info.external_attr = (stat.S_IFREG | stat.S_IMODE(os.lstat(path).st_mode)) << 16
            info.compress_type = compression
            with open(path, "rb") as file:
                archive.writestr(info, file.read())


def add_link(archive, name, target):
    info = zipfile.ZipInfo(name)
    info.external_attr = 0o120777 << 16
    archive.writestr(info, target)


def add_file(archive, name, data):
    info = zipfile.ZipInfo(name)
    info.external_attr = (stat.S_IFREG | 0o644) << 16
    archive.writestr(info, data)


def finish(name):
    path = os.path.join(OUT, name + ".zip")
    with open(path, "rb") as file:
        digest = hashlib.sha256(file.read()).hexdigest()
    write(os.path.join(OUT, name + ".sha256"), digest + "\n")


def archive_of(name, folder=None, top="lorvane", extra=None, compression=zipfile.ZIP_DEFLATED):
    with zipfile.ZipFile(os.path.join(OUT, name + ".zip"), "w", compression) as archive:
        if extra is not None:
            extra(archive, "before")
        if folder is not None:
            add_tree(archive, folder, top, compression)
        if extra is not None:
            extra(archive, "after")
    finish(name)


def listing_for(folder, identifier):
    entries = []
    for current, _, files in os.walk(folder):
        for name in files:
            path = os.path.join(current, name)
            relative = os.path.relpath(path, folder)
            if relative in ("signature/manifest", "signature/manifest.sig"):
                continue
            with open(path, "rb") as file:
                digest = hashlib.sha256(file.read()).hexdigest()
            flag = "x" if os.lstat(path).st_mode & stat.S_IXUSR else "-"
            entries.append((relative.encode(), f"{digest} {flag} {relative}\n"))
    entries.sort()
    return f"LVSIG1\nidentifier {identifier}\n" + "".join(line for _, line in entries)


def main():
    os.makedirs(OUT, exist_ok=True)
    key = make_key("key.pem")
    other_key = make_key("other-key.pem")
    write(os.path.join(OUT, "public-key.txt"), raw_public_key_hex(key) + "\n")
    work = os.path.join(OUT, "trees")
    shutil.rmtree(work, ignore_errors=True)

    def signed(name, **options):
        folder = installation(os.path.join(work, name), **options)
        sign(folder, key)
        return folder

    good = signed("good")
    archive_of("good", good)
    archive_of("other-name", good, top="other")
    archive_of("no-installation", extra=lambda archive, when: when == "after" and add_file(archive, "readme.txt", "x"))
    archive_of("no-release", signed("no-release", with_release=False))
    archive_of("not-executable", signed("not-executable", executable=False))
    archive_of("release-line-without-equals", signed("release-line-without-equals",
               release=f"ID={IDENTIFIER}\nVERSION={VERSION}\nbroken\n"))
    archive_of("release-empty-key", signed("release-empty-key", release=f"ID={IDENTIFIER}\nVERSION={VERSION}\n=x\n"))
    archive_of("version-twice", signed("version-twice",
               release=f"ID={IDENTIFIER}\nVERSION={VERSION}\nVERSION={VERSION}\n"))
    archive_of("wrong-identifier", signed("wrong-identifier", release=f"ID=com.other.app\nVERSION={VERSION}\n"))
    archive_of("older-version", signed("older-version", release=f"ID={IDENTIFIER}\nVERSION=1.4.2\n"))
    archive_of("version-with-blank", signed("version-with-blank", release=f"ID={IDENTIFIER}\nVERSION={VERSION} \n"))

    archive_of("link-at-top", good, extra=lambda archive, when: when == "after" and add_link(
        archive, "lorvane/link", "/etc/passwd"))
    archive_of("link-in-hidden-folder", good, extra=lambda archive, when: when == "after" and add_link(
        archive, "lorvane/.hidden/deep/link", "../../bin/lorvane"))
    archive_of("parent-escape", good, extra=lambda archive, when: when == "before" and add_file(
        archive, "../evil", "evil"))
    archive_of("absolute-path", good, extra=lambda archive, when: when == "before" and add_file(
        archive, "/abs/evil", "evil"))

    def unpacks_too_large(archive, when):
        if when != "after":
            return
        info = zipfile.ZipInfo("lorvane/share/zeros")
        info.external_attr = (stat.S_IFREG | 0o644) << 16
        info.compress_type = zipfile.ZIP_DEFLATED
        block = bytes(1 << 20)
        with archive.open(info, "w", force_zip64=True) as entry:
            for _ in range(1025):
                entry.write(block)
    archive_of("unpacks-too-large", good, extra=unpacks_too_large)

    unsigned = installation(os.path.join(work, "unsigned"))
    archive_of("unsigned", unsigned)
    changed = signed("changed-after-signing")
    write(os.path.join(changed, "share", "readme.txt"), "Changed\n")
    archive_of("changed-after-signing", changed)
    added = signed("added-after-signing")
    write(os.path.join(added, "share", "extra.txt"), "Extra\n")
    archive_of("added-after-signing", added)
    removed = signed("removed-after-signing")
    os.remove(os.path.join(removed, "share", "readme.txt"))
    archive_of("removed-after-signing", removed)
    other = installation(os.path.join(work, "other-key"))
    sign(other, other_key)
    archive_of("other-key", other)
    foreign = installation(os.path.join(work, "foreign-identifier"))
    os.makedirs(os.path.join(foreign, "signature"))
    manifest = os.path.join(foreign, "signature", "manifest")
    write(manifest, listing_for(foreign, "com.other.app"))
    run(OPENSSL, "pkeyutl", "-sign", "-rawin", "-inkey", key, "-in", manifest,
        "-out", os.path.join(foreign, "signature", "manifest.sig"))
    archive_of("foreign-identifier", foreign)

    # 60 MiB of incompressible (pseudo-random, seeded) files for the preparation benchmark.
    large = installation(os.path.join(work, "large"))
    for index in range(15):
        data = hashlib.shake_256(f"random-{index:02}".encode()).digest(4 << 20)
        write(os.path.join(large, "share", "data", f"random-{index:02}.bin"), data)
    sign(large, key)
    archive_of("large", large, compression=zipfile.ZIP_STORED)

    shutil.rmtree(work, ignore_errors=True)


main()
