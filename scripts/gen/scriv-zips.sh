#!/usr/bin/env bash
# Makes the zipped Scrivener packages of tests/fixtures/scriv/zips/ once; the
# tests and CI read the committed files and need neither tool.
#   Info-ZIP zip: the ordinary archives (folder entries, a .DS_Store, an
#                 encrypted entry);
#   Python's zipfile: names a desktop zip tool would not write (backslashes,
#                 "..", absolute names, __MACOSX copies, duplicates), zip64,
#                 a damaged CRC and the two archives whose entry unpacks past
#                 256 MB (one honest, one whose directory claims 1000 bytes).
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
out="$top/tests/fixtures/scriv/zips"
command -v zip >/dev/null || { echo "scriv-zips: zip is missing (scripts/setup installs it)" >&2; exit 1; }
command -v python3 >/dev/null || { echo "scriv-zips: python3 is missing" >&2; exit 1; }
rm -f "$out"/*.zip "$out"/*.ZIP
mkdir -p "$out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

pkg="$tmp/Novel.scriv"
mkdir -p "$pkg/Files/Data/AAA" "$pkg/Files/Empty" "$pkg/Settings"
cp "$top/tests/fixtures/scriv/binders/v3.scrivx" "$pkg/Novel.scrivx"
printf '{\\rtf1\\ansi The first scene.\\par}\n' > "$pkg/Files/Data/AAA/content.rtf"
printf '23\n' > "$pkg/Files/version.txt"
printf 'junk' > "$pkg/.DS_Store"
printf 'junk' > "$pkg/Files/.DS_Store"
: > "$pkg/Settings/empty.xml"
find "$pkg" -exec touch -d '2024-02-01 10:11:12' {} +
(cd "$tmp" && zip -qrX "$out/novel.zip" Novel.scriv)
(cd "$tmp" && zip -qrX -P secret "$out/encrypted.zip" Novel.scriv)

python3 - "$out" "$pkg" <<'PY'
import os, struct, sys, zipfile, zlib
out, pkg = sys.argv[1], sys.argv[2]
files = {}
for base, dirs, names in os.walk(pkg):
    for n in sorted(names):
        if n == '.DS_Store':
            continue
        full = os.path.join(base, n)
        files[os.path.relpath(full, pkg)] = open(full, 'rb').read()
when = (2024, 2, 1, 10, 11, 12)

def write(name, entries, compression=zipfile.ZIP_DEFLATED):
    with zipfile.ZipFile(os.path.join(out, name), 'w', compression) as z:
        for entry, data in entries:
            info = zipfile.ZipInfo(entry, when)
            info.compress_type = compression
            z.writestr(info, data)

plain = [('Novel.scriv/' + p, d) for p, d in sorted(files.items())]
write('backslash.zip', [(e.replace('/', '\\'), d) for e, d in plain] + [('Novel.scriv\\Files\\Empty\\', b'')])
write('escape.zip', plain + [('Novel.scriv/../evil.txt', b'evil'), ('/abs/evil.txt', b'evil'),
                             ('Novel.scriv/Files/../../evil.txt', b'evil'), ('Novel.scriv/a/..x/ok.txt', b'ok'),
                             ('Novel.scriv//evil.txt', b'evil'), ('Novel.scriv\\\\evil2.txt', b'evil')])
write('macosx.zip', plain + [('__MACOSX/Novel.scriv/._Novel.scrivx', b'\0\5\x16\7'),
                             ('__MACOSX/Novel.scriv/Novel.scrivx', files['Novel.scrivx'])])
write('two-projects.zip', plain + [('Other.scriv/Other.scrivx', files['Novel.scrivx'])])
write('macosx-only.zip', [('__MACOSX/Novel.scriv/Novel.scrivx', files['Novel.scrivx']), ('readme.txt', b'x')])
write('Novel.ZIP', [(p, d) for p, d in sorted(files.items())])
write('case-twins.zip', plain + [('Novel.scriv/files/data/aaa/content.rtf', b'lower'), ('novel.scriv/Stray.txt', b'x')])
import warnings
warnings.simplefilter('ignore')
write('duplicates.zip', plain + [('Novel.scriv/Files/version.txt', b'24\n'), ('Novel.scriv\\Files\\version.txt', b'25\n')])
with zipfile.ZipFile(os.path.join(out, 'zip64.zip'), 'w', zipfile.ZIP_DEFLATED) as z:
    for e, d in plain:
        with z.open(zipfile.ZipInfo(e, when), 'w', force_zip64=True) as f:
            f.write(d)

# A stored entry with one byte changed after its CRC was taken.
write('bad-crc.zip', plain, compression=zipfile.ZIP_STORED)
raw = bytearray(open(os.path.join(out, 'bad-crc.zip'), 'rb').read())
at = raw.index(b'The first scene.')
raw[at] ^= 0x20
open(os.path.join(out, 'bad-crc.zip'), 'wb').write(raw)
whole = open(os.path.join(out, 'novel.zip'), 'rb').read()
open(os.path.join(out, 'truncated.zip'), 'wb').write(whole[:len(whole) // 2])
open(os.path.join(out, 'not-a-zip.zip'), 'wb').write(b'This is a text file, not a zip archive.\n')

# 256 MB + 1 byte of zeros: the smallest entry past the limit.
big = 256 * 1024 * 1024 + 1
def bomb(name):
    with zipfile.ZipFile(os.path.join(out, name), 'w', zipfile.ZIP_DEFLATED, compresslevel=9) as z:
        z.writestr(zipfile.ZipInfo('Novel.scriv/Novel.scrivx', when), files['Novel.scrivx'])
        info = zipfile.ZipInfo('Novel.scriv/Files/Data/BIG/content.rtf', when)
        info.compress_type = zipfile.ZIP_DEFLATED
        with z.open(info, 'w') as f:
            chunk = bytes(1 << 20)
            left = big
            while left:
                n = min(left, len(chunk))
                f.write(chunk[:n])
                left -= n
bomb('bomb-honest.zip')
bomb('bomb-lying.zip')
# The lie: both the local header and the central directory say 1000 bytes.
raw = bytearray(open(os.path.join(out, 'bomb-lying.zip'), 'rb').read())
name = b'Novel.scriv/Files/Data/BIG/content.rtf'
for sig, size_at in ((b'PK\3\4', 22), (b'PK\1\2', 24)):
    pos = 0
    while True:
        pos = raw.find(sig, pos)
        if pos < 0:
            break
        name_len_at = 26 if sig == b'PK\3\4' else 28
        name_at = 30 if sig == b'PK\3\4' else 46
        n = struct.unpack_from('<H', raw, pos + name_len_at)[0]
        if bytes(raw[pos + name_at:pos + name_at + n]) == name:
            struct.pack_into('<I', raw, pos + size_at, 1000)
        pos += 4
open(os.path.join(out, 'bomb-lying.zip'), 'wb').write(raw)
PY
ls -l "$out"
