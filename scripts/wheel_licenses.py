"""Adds the licence of each library auditwheel copied into a repaired wheel
(scripts/wheel.sh) to the wheel's licence files.

    python wheel_licenses.py WHEEL

auditwheel names each copy after the library it grafted, with the first 8
hex digits of that file's SHA-256 (libpng16-0a0c6ccf.so.16.39.0 for
libpng16.so.16.39.0). The system library with that name and hash is found
through the dynamic loader's cache, its Debian package through dpkg, and the
package's copyright file (/usr/share/doc/PACKAGE/copyright) goes into the
wheel as .dist-info/licenses/bundled/PACKAGE.txt, after a header naming the
copies it covers and the package's version. METADATA lists it as a
License-File and RECORD is written again; the wheel is replaced in place.
"""

import base64
import hashlib
import os
import re
import subprocess
import sys
import zipfile
from pathlib import Path

COPY = re.compile(r"^(?P<base>[^.]+)-(?P<hash>[0-9a-f]{8})\.(?P<ext>so(\..*)?)$")


def system_libraries():
    """Every library path the dynamic loader's cache names, and each real path."""
    listing = subprocess.run(["ldconfig", "-p"], capture_output=True, text=True, check=True).stdout
    paths = {Path(line.rsplit("=> ", 1)[1]) for line in listing.splitlines() if "=> " in line}
    return paths | {path.resolve() for path in paths}


def sha256(path):
    return hashlib.sha256(path.read_bytes()).hexdigest()


def origin(copy, libraries):
    """The system library that the bundled file `copy` (its name) was made from."""
    match = COPY.match(copy)
    if match is None:
        sys.exit(f"{copy}: not named as auditwheel names the libraries it copies")
    name = f"{match['base']}.{match['ext']}"
    found = {path.resolve() for path in libraries if path.name == name and sha256(path).startswith(match["hash"])}
    if len(found) != 1:
        sys.exit(f"{copy}: {'no' if not found else 'more than one'} system library {name} "
                 f"with a SHA-256 starting {match['hash']}: {sorted(map(str, found))}")
    return found.pop()


def debian_package(path):
    """(package, version) of the Debian package that installed `path`."""
    # dpkg knows each file by the path its package gave, under /lib or /usr/lib.
    text = str(path)
    candidates = [text, text.removeprefix("/usr")] if text.startswith("/usr/") else [text, "/usr" + text]
    for candidate in candidates:
        owner = subprocess.run(["dpkg-query", "-S", candidate], capture_output=True, text=True)
        if owner.returncode == 0:
            package = owner.stdout.split(": ", 1)[0]
            version = subprocess.run(["dpkg-query", "-W", "-f=${Version}", package], capture_output=True,
                                     text=True, check=True).stdout
            return package.split(":", 1)[0], version
    sys.exit(f"{path}: no Debian package installed it (dpkg-query -S), so its licence cannot be found")


def record_line(name, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{name},sha256={digest},{len(data)}"


def with_license_files(metadata, files):
    """METADATA with a License-File header for each of `files`, after the others."""
    head, blank, body = metadata.partition("\n\n")
    lines = head.split("\n")
    last = max((i for i, line in enumerate(lines) if line.startswith("License-File:")), default=len(lines) - 1)
    lines[last + 1:last + 1] = [f"License-File: {name}" for name in files]
    return "\n".join(lines) + blank + body


def main(wheel):
    wheel = Path(wheel)
    with zipfile.ZipFile(wheel) as archive:
        entries = [(info, archive.read(info)) for info in archive.infolist()]
    names = [info.filename for info, _ in entries]
    dist_info = next(name.split("/", 1)[0] for name in names if name.split("/", 1)[0].endswith(".dist-info"))
    copies = sorted(name for name in names if re.fullmatch(r"[^/]+\.libs/[^/]+", name))
    if not copies:
        sys.exit(f"{wheel.name}: no libraries bundled (no .libs/ directory): is it a repaired wheel?")

    libraries = system_libraries()
    covered = {}  # (package, version) -> [(copy, origin)]
    for copy in copies:
        source = origin(copy.split("/", 1)[1], libraries)
        covered.setdefault(debian_package(source), []).append((copy, source))

    added = {}
    for (package, version), files in sorted(covered.items()):
        copyright_file = Path("/usr/share/doc", package, "copyright")
        if not copyright_file.is_file():
            sys.exit(f"{package}: no {copyright_file} (a system that drops /usr/share/doc?)")
        header = "".join(f"{copy} is a copy of {source}\n" for copy, source in files)
        header += f"from the Debian package {package} {version}, whose copyright file ({copyright_file}) follows.\n\n"
        added[f"bundled/{package}.txt"] = header.encode() + copyright_file.read_bytes()

    new = {f"{dist_info}/licenses/{name}": data for name, data in added.items()}
    clash = [name for name in new if name in names]
    if clash:
        sys.exit(f"{wheel.name} has these licence files already: {clash}")
    metadata_name, record_name = f"{dist_info}/METADATA", f"{dist_info}/RECORD"
    contents = []
    for info, data in entries:
        if info.filename == metadata_name:
            data = with_license_files(data.decode(), list(added)).encode()
        if info.filename == record_name:
            for name, data in new.items():
                added_info = zipfile.ZipInfo(name, info.date_time)
                added_info.external_attr = 0o100644 << 16  # a regular file, rw-r--r--
                contents.append((added_info, data))
            continue  # written last, once every other file is known
        contents.append((info, data))
    record = "".join(record_line(info.filename, data) + "\n" for info, data in contents if not info.is_dir())
    record_info = next(info for info, _ in entries if info.filename == record_name)
    contents.append((record_info, (record + f"{record_name},,\n").encode()))

    partial = wheel.with_name(wheel.name + ".partial")
    with zipfile.ZipFile(partial, "w", zipfile.ZIP_DEFLATED) as archive:
        for info, data in contents:
            if not info.is_dir():
                info.compress_type = zipfile.ZIP_DEFLATED
            archive.writestr(info, data)
    os.replace(partial, wheel)
    for (package, version), files in sorted(covered.items()):
        print(f"  licence of {package} {version}: {', '.join(copy for copy, _ in files)}")


if __name__ == "__main__":
    main(*sys.argv[1:])
