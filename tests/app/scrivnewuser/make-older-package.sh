#!/usr/bin/env bash
# Writes a small Scrivener package of the older layout, as Scrivener 2 left
# them: the binder file is always project.scrivx and each item's files lie
# under Files/Docs by the item's number. A draft of two scenes (one using the
# project-title placeholder) and, in Research, a picture with prose beside it.
#   make-older-package.sh <folder>   writes <folder>/Moonlit Harbour.scriv
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: $0 <folder>" >&2; exit 2; }
root="$1/Moonlit Harbour.scriv"
rm -rf "$root"
mkdir -p "$root/Files/Docs"
cat > "$root/project.scrivx" <<'XML'
<?xml version="1.0" encoding="UTF-8" standalone="no"?>
<ScrivenerProject Version="1.0" Identifier="4D2F6A10-0000-4000-8000-000000000001" Creator="SCRMAC-2.8-1">
<Binder>
<BinderItem ID="0" Type="DraftFolder"><Title>Draft</Title><Children>
<BinderItem ID="3" Type="Text"><Title>The Quay</Title></BinderItem>
<BinderItem ID="4" Type="Text"><Title>Low Tide</Title></BinderItem>
</Children></BinderItem>
<BinderItem ID="1" Type="ResearchFolder"><Title>Research</Title><Children>
<BinderItem ID="7" Type="Image"><Title>Harbour at dusk</Title></BinderItem>
</Children></BinderItem>
<BinderItem ID="2" Type="TrashFolder"><Title>Trash</Title></BinderItem>
</Binder>
</ScrivenerProject>
XML
printf '%s' '{\rtf1\ansi\ansicpg1252 {\fonttbl\f0\froman Times;}\f0 The boats of <$projecttitle> came in with the light.\par She counted them from the wall.}' \
    > "$root/Files/Docs/3.rtf"
printf '%s' '{\rtf1\ansi\ansicpg1252 {\fonttbl\f0\froman Times;}\f0 At low tide the mud shone like \i pewter\i0 .}' \
    > "$root/Files/Docs/4.rtf"
# A one-pixel picture, and the prose the writer kept beside it.
printf '%s' 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==' \
    | base64 -d > "$root/Files/Docs/7.png"
printf '%s' '{\rtf1\ansi\ansicpg1252 {\fonttbl\f0\froman Times;}\f0 The old harbour master kept this picture above his desk.\par Nobody knew who took it.}' \
    > "$root/Files/Docs/7.rtf"
echo "$root"
