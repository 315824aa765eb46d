#!/usr/bin/env bash
# Makes the RTF reader's fixtures in tests/fixtures/scriv/ and the outside
# reading they are checked against:
#   lo-*.rtf      written by LibreOffice (soffice --headless --convert-to rtf)
#                 from small sources made here;
#   hand-*.rtf    written by hand below, each for the rule named beside it
#                 (Scrivener's inline markup, fields, code pages, scripts);
#   unrtf/*.txt   `unrtf --text` of the fixtures without fields, objects,
#                 Unicode escapes or Scrivener markup (CI needs neither tool).
# Needs soffice (libreoffice-writer-nogui) and unrtf.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
out="$top/tests/fixtures/scriv"
mkdir -p "$out/unrtf"
command -v soffice >/dev/null || { echo "scriv-fixtures: soffice is missing (apt-get install libreoffice-writer-nogui)" >&2; exit 1; }
command -v unrtf >/dev/null || { echo "scriv-fixtures: unrtf is missing (scripts/setup installs it)" >&2; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# --- LibreOffice ------------------------------------------------------------
printf 'A plain first paragraph.\n\nSecond\tparagraph after a tab.\nA third line, short.\n' > "$tmp/lo-ascii.txt"
printf 'Caf\xc3\xa9 and na\xc3\xafve words.\nA dash \xe2\x80\x94 and \xe2\x80\x9cquotes\xe2\x80\x9d.\n' > "$tmp/lo-unicode.txt"
cat > "$tmp/lo-styled.html" <<'EOF'
<html><body><p>Plain <b>bold</b> <i>italic</i> <u>under</u> <s>struck</s> H<sub>2</sub>O x<sup>2</sup>.</p><p>Second paragraph.</p></body></html>
EOF
cat > "$tmp/lo-table.html" <<'EOF'
<html><body><p>Before the table.</p><table><tr><td>cell one</td><td>cell two</td></tr></table><p>After the table.</p></body></html>
EOF
cat > "$tmp/lo-link.html" <<'EOF'
<html><body><p>Link to <a href="https://example.org/">a site</a> here.</p></body></html>
EOF
export HOME="$tmp/home"
(cd "$tmp" && soffice --headless --convert-to rtf --outdir "$tmp/rtf" lo-ascii.txt lo-unicode.txt >/dev/null)
(cd "$tmp" && soffice --headless --infilter="HTML (StarWriter)" --convert-to rtf --outdir "$tmp/rtf" \
    lo-styled.html lo-table.html lo-link.html >/dev/null)
for f in "$tmp"/rtf/*.rtf; do cp "$f" "$out/"; done

# --- By hand ----------------------------------------------------------------
# A Scrivener 3 text: header words, style markers around a word, an inline
# annotation with its colour, an inline footnote holding a style marker, and an
# image-link tag.
cat > "$out/hand-scrivener-markup.rtf" <<'EOF'
{\rtf1\ansi\ansicpg1252\cocoartf2639
\cocoatextscaling0\cocoaplatform0{\fonttbl\f0\froman\fcharset0 TimesNewRomanPSMT;}
{\colortbl;\red255\green255\blue255;\red0\green0\blue0;}
{\*\expandedcolortbl;;\cssrgb\c0\c0\c0;}
\paperw11900\paperh16840\margl1440\margr1440\vieww12000\viewh15840\viewkind0
\pard\tx560\pardirnatural\partightenfactor0

\f0\fs24 \cf2 <$Scr_Ps::0>Chapter one<!$Scr_Ps::0>\
She said \{\\Scrv_annot\\color=\{\\colortbl;\\red255\\green0\\blue0;\}\\text=check this\\end_Scrv_annot\}hello.\
A footnote\{\\Scrv_fn=see <$Scr_Cs::1>here\\end_Scrv_fn\} ends.\
\{$SCRImageLink=map.png\}}
EOF
# A linked comment and a link to another document; a note that runs over a
# paragraph break keeps its words as text.
cat > "$out/hand-scrivener-links.rtf" <<'EOF'
{\rtf1\ansi\ansicpg1252\cocoartf2639
{\fonttbl\f0\fswiss\fcharset0 Helvetica;}
\pard\f0\fs24 See {\field{\*\fldinst{HYPERLINK "scrivcmt://0F3A"}}{\fldrslt this remark}} and {\field{\*\fldinst{HYPERLINK "scrivlnk://7B2C"}}{\fldrslt the next scene}}.\
\{\\Scrv_ps=kept\
across\\end_Scrv_ps\}}
EOF
# Mac OS Roman: \mac, and a Mac charset font in a Windows-1252 document.
cat > "$out/hand-mac-roman.rtf" <<'EOF'
{\rtf1\mac\deff0{\fonttbl{\f0\fnil Monaco;}}
\f0 Caf\'8e \'a5 \'db\par
}
EOF
cat > "$out/hand-mac-font.rtf" <<'EOF'
{\rtf1\ansi\ansicpg1252{\fonttbl{\f0\fnil\fcharset0 Arial;}{\f1\fnil\fcharset77 Geneva;}}
\f0 Caf\'e9 {\f1 Caf\'8e}\par
}
EOF
# A screenplay as Scrivener lays it out: indents and spacing mark the elements.
cat > "$out/hand-screenplay.rtf" <<'EOF'
{\rtf1\ansi\ansicpg1252
{\fonttbl\f0\fmodern\fcharset0 Courier;}
\pard\sb480\f0\fs24 INT. KITCHEN - NIGHT\par
\pard\sb240 Rain hammers the window.\par
\pard\li3600\sb240 MARA\par
\pard\li3000\ri2000 (quietly)\par
\pard\li2160\ri2160 It never stops.\par
\pard\qr\sb240 CUT TO:\par
}
EOF
# Plain RTF for the outside reader: groups, destinations, line words and an
# escaped brace, all ASCII.
cat > "$out/hand-plain.rtf" <<'EOF'
{\rtf1\ansi\ansicpg1252\deff0{\fonttbl{\f0 Times;}}{\info{\title Hidden}{\author Nobody}}
{\*\generator Hand;}\pard\f0 One {\b bold} and {\i italic\i0  words}.\par
Two\tab after a tab\line and a line break.\par
{\*\unknowndest dropped text}Three with \{braces\}.\par
}
EOF

# --- Outside reading ---------------------------------------------------------
for name in lo-ascii lo-styled lo-table hand-plain; do
    unrtf --text "$out/$name.rtf" > "$out/unrtf/$name.txt"
done
unrtf --version 2>&1 | head -n 1 > "$out/unrtf/unrtf-version.txt"
soffice --version | head -n 1 > "$out/lo-version.txt"
echo "scriv-fixtures: wrote $out"
