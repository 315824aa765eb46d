// Writes how the npm Fountain reader "fountain-js" classifies our Fountain
// fixtures, once as written and once with our paragraph-id notes removed
// (that reader keeps a trailing note as part of the line, so a cue or a
// "TO:" transition followed by a note no longer looks like one).
// Run through format-outside-readers.sh, which installs the reader in a
// temporary folder; the output is committed and the tests read it.
'use strict';
const fs = require('fs');
const path = require('path');
const { Fountain } = require('fountain-js');

const [fixtures, outDir] = process.argv.slice(2);
const idNote = / \[\[p:[0-9a-z]{4,12}(?: [a-zA-Z]+)?\]\]$/gm;

function elements(text) {
    return new Fountain().parse(text, true).tokens
        .filter((t) => t.type !== 'dialogue_begin' && t.type !== 'dialogue_end')
        .map((t) => ({ type: t.type, text: t.text === undefined ? null : t.text }));
}

for (const name of ['example', 'mends']) {
    const text = fs.readFileSync(path.join(fixtures, name + '.fountain'), 'utf8');
    const result = {
        reader: 'fountain-js ' + require('fountain-js/package.json').version,
        asWritten: elements(text),
        notesRemoved: elements(text.replace(idNote, '')),
    };
    fs.writeFileSync(path.join(outDir, name + '.fountain-js.json'), JSON.stringify(result, null, 2) + '\n');
}
