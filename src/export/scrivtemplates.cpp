/*
 * Supplies three ready-made XML texts for Scrivener packages: an empty project, a set of styles
 * and a stage-play script format. Each function keeps its text in a function-local static
 * QByteArray and hands out a const reference to it, so no call reads a file or assembles a string.
 * The three share no state and can be called in any order. Inside the texts, entries refer to one
 * another by ID or by title, and nothing here checks those links, so an edit to one end has to be
 * carried through to the other by hand.
 */
#include "scrivtemplates.h"

// The fixed files of every Scrivener package we write, byte for byte.
namespace tolvi::exporting {

// The Binder element comes out empty, so the text on its own describes a project without
// documents. The static is set up on the first call, and the language guarantees that this happens
// once even when several threads arrive together; later calls return the same object. Nothing is
// worked out per call: the identifiers and timestamps are part of the literal and are the same
// each time, so a project that needs its own values must have them put into a copy.
const QByteArray &blankProject()
{
    // The section types are linked by ID. Folders point at the ID defined as Heading, while
    // Containers and Files both point at the one defined as Section; Sub-Heading is defined but no
    // level uses it. An ID changed under TypeDefinitions must change under LevelTypes too. In the
    // same way the default label and the default status are -1, which is the ID of the single
    // entry in each list. Colours are fractions of 255, so 0.941176 stands for 240, and the paper
    // size of 612 by 792 points is 8.5 by 11 inches with 72 point, or one inch, margins.
    static const QByteArray text = QByteArrayLiteral(R"tpl(<?xml version="1.0" encoding="UTF-8"?>
<ScrivenerProject Template="No" Version="2.0" Identifier="00000000-0000-4000-8000-000000000000" Creator="SCRWIN-3.1.6.0" Device="Unknown" Modified="2026-10-29 13:37:13 +0800" ModID="00000000-0000-4000-8000-000000000000">
    <Binder>
    </Binder>
    <Collections>
        <Collection Type="Binder" ID="4B6DDC54-4CE8-4937-9B17-B9D20351EFD0" Color="0.941176 0.937255 0.956863">
            <Title>Binder</Title>
        </Collection>
        <Collection Type="RecentSearch" ID="C35D8E32-3568-4E0B-A4C8-E771428685E9" Color="0.901961 0.901961 0.980392">
            <Title>Search Results</Title>
            <SearchSettings Operator="Any" Type="All" Scope="All" CompileSetting="All" CaseSensitive="No" IgnoreDiacritics="No"></SearchSettings>
        </Collection>
    </Collections>
    <SectionTypes>
        <TypeDefinitions>
            <Type ID="1DC4A69F-F690-43BE-92B0-66FD454065A7">Heading</Type>
            <Type ID="B2F39B89-DBA1-4101-A106-4C13CFDC59ED">Sub-Heading</Type>
            <Type ID="65240BB7-1B6A-4F2A-B5A8-8BECDECD19DD">Section</Type>
        </TypeDefinitions>
        <LevelTypes>
            <Folders>
                <Type>1DC4A69F-F690-43BE-92B0-66FD454065A7</Type>
            </Folders>
            <Containers>
                <Type>65240BB7-1B6A-4F2A-B5A8-8BECDECD19DD</Type>
            </Containers>
            <Files>
                <Type>65240BB7-1B6A-4F2A-B5A8-8BECDECD19DD</Type>
            </Files>
        </LevelTypes>
    </SectionTypes>
    <LabelSettings>
        <Title>Label</Title>
        <DefaultLabelID>-1</DefaultLabelID>
        <Labels>
            <Label ID="-1">No Label</Label>
        </Labels>
    </LabelSettings>
    <StatusSettings>
        <Title>Status</Title>
        <DefaultStatusID>-1</DefaultStatusID>
        <StatusItems>
            <Status ID="-1">No Status</Status>
        </StatusItems>
    </StatusSettings>
    <ProjectTargets Notify="No">
        <DraftTarget Type="Words" CountIncludedOnly="Yes" CurrentCompileGroupOnly="No" Deadline="2026-10-29 13:37:13 +0800" IgnoreDeadline="Yes">0</DraftTarget>
        <SessionTarget Type="Words" CountDraftOnly="No" AllowNegatives="Yes" ResetType="Time" ResetTime="01:00" DeterminedFromDeadline="No" CanWriteOnDeadlineDate="Yes" WritingDays="">0</SessionTarget>
        <PreviousSession Words="0" Characters="0" Date="2026-10-29 13:37:13 +0800"/>
    </ProjectTargets>
    <RecentWritingHistory Date="2026-10-29 00:00:00 +0800" DraftWordCount="0" DraftCharCount="0" OtherWordCount="0" OtherCharCount="0"/>
    <PrintSettings PaperSize="612.0,792.0" LeftMargin="72.0" RightMargin="72.0" TopMargin="72.0" BottomMargin="72.0" PaperType="na-letter" Orientation="Portrait" ScaleFactor="1.0" HorizontallyCentered="Yes" VerticallyCentered="Yes" Collates="No" PagesAcross="1" PagesDown="1"/>
</ScrivenerProject>
)tpl");
    // A caller that adds documents needs a QByteArray of its own. Taking one is cheap, because
    // QByteArray shares its data until one side is written to; the first change then makes a
    // private copy and the text here stays blank for the next export. The Binder start and end
    // tags stand on separate lines, so a line feed and four spaces lie between them, and a search
    // for the two tags joined together finds nothing. The bare word Binder also occurs as a
    // collection's type and title, so it does not mark the place by itself.
    return text;
}

// Each Style element pairs its attributes with a small RTF document whose one word, Attributes, is
// a sample that carries the look. The RTF sits in a CDATA section, so the angle brackets of the
// heading markers need no XML escaping; the section ends at the first pair of closing square
// brackets followed by a greater-than sign, so that sequence must not occur inside a sample. The
// markers around the sample in Heading 1 and Heading 2 carry the level, 1 and 2, and have to agree
// with the style's name.
const QByteArray &stylesXml()
{
    // The raw string keeps the RTF backslashes as they are; in an ordinary literal each would need
    // doubling. RTF gives font sizes in half points, so fs56 is 28 point and fs24 is 12 point.
    // Lengths are in twips, 1440 to the inch: paperw12240 is 8.5 inches, margl1800 is 1.25 inches
    // and li720 is a half-inch indent. With slmult1 the line spacing counts in 240ths of a line,
    // so sl262 is about 1.09 lines and sl264 is 1.1. The colour table starts with an empty entry,
    // which is what cf0 selects: the automatic colour.
    static const QByteArray text = QByteArrayLiteral(R"tpl(<?xml version="1.0" encoding="UTF-8"?>
<Styles>
    <Style ID="7CCDB9B3-A2B4-4741-915B-992D55BF8F4B" Name="Title" Type="Para+Char" FontChange="Size">
        <Format><![CDATA[{\rtf1\ansi\ansicpg1252\uc1\deff0
{\fonttbl{\f0\fnil\fcharset0\fprq2 Calibri;}}
{\colortbl;\red0\green0\blue0;\red255\green255\blue255;\red128\green128\blue128;}
\paperw12240\paperh15840\margl1800\margr1800\margt1440\margb1440\deftab1200\f0\fs56\cf0
\pard\plain \tx560\tx1120\tx1680\tx2240\tx2800\tx3360\tx3920\tx4480\tx5040\tx5600\tx6160\tx6720\sb260\sl262\slmult1\ltrch\loch {\f0\fs56\b0\i0 Attributes}}]]></Format>
    </Style>
    <Style ID="D2B32704-DF57-4FB2-BD2B-F034F91EC1ED" Name="Heading 1" Shortcut="4" Type="Para+Char" FontChange="Size">
        <Format><![CDATA[{\rtf1\ansi\ansicpg1252\uc1\deff0
{\fonttbl{\f0\fnil\fcharset0\fprq2 Calibri-Bold;}}
{\colortbl;\red0\green0\blue0;\red255\green255\blue255;\red128\green128\blue128;}
\paperw12240\paperh15840\margl1800\margr1800\margt1440\margb1440\deftab1200\f0\fs36\cf0
\pard\plain \tx560\tx1120\tx1680\tx2240\tx2800\tx3360\tx3920\tx4480\tx5040\tx5600\tx6160\tx6720\sb260\sl262\slmult1\ltrch\loch {\f0\fs36\b1\i0 <$Scr_H::1>Attributes<!$Scr_H::1>}}]]></Format>
    </Style>
    <Style ID="1AEAFD5B-6864-48EC-8156-3EF10FE38374" Name="Heading 2" Shortcut="5" Type="Para+Char" FontChange="Size">
        <Format><![CDATA[{\rtf1\ansi\ansicpg1252\uc1\deff0
{\fonttbl{\f0\fnil\fcharset0\fprq2 Calibri-Bold;}}
{\colortbl;\red0\green0\blue0;\red255\green255\blue255;\red128\green128\blue128;}
\paperw12240\paperh15840\margl1800\margr1800\margt1440\margb1440\deftab1200\f0\fs26\cf0
\pard\plain \tx560\tx1120\tx1680\tx2240\tx2800\tx3360\tx3920\tx4480\tx5040\tx5600\tx6160\tx6720\sb260\sl262\slmult1\ltrch\loch {\f0\fs26\b1\i0 <$Scr_H::2>Attributes<!$Scr_H::2>}}]]></Format>
    </Style>
    <Style ID="9E71E3C3-98B6-4B56-93C9-E2734A2FDC01" Name="Centered Text" Shortcut="1" Type="Para">
        <Format><![CDATA[{\rtf1\ansi\ansicpg1252\uc1\deff0
{\fonttbl{\f0\fnil\fcharset0\fprq2 Calibri;}}
{\colortbl;\red0\green0\blue0;\red255\green255\blue255;\red128\green128\blue128;}
\paperw12240\paperh15840\margl1800\margr1800\margt1440\margb1440\deftab1200\f0\fs26\cf0
\pard\plain \tx360\tx720\tx1080\tx1440\tx1800\tx2160\tx2880\tx3600\tx4320\sl262\slmult1\qc\ltrch\loch {\f0\fs26\b0\i0 Attributes}}]]></Format>
    </Style>
    <Style ID="A7F2698B-4E8B-4B97-9A0B-2844D46C5E31" Name="Block Quote" Shortcut="2" Type="Para" FontChange="Size">
        <Format><![CDATA[{\rtf1\ansi\ansicpg1252\uc1\deff0
{\fonttbl{\f0\fnil\fcharset0\fprq2 ArialMT;}}
{\colortbl;\red0\green0\blue0;\red255\green255\blue255;\red128\green128\blue128;}
\paperw12240\paperh15840\margl1800\margr1800\margt1440\margb1440\deftab1200\f0\fs24\cf0
\pard\plain \tx720\tx1080\tx1440\li720\sa240\sb240\sl262\slmult1\ltrch\loch {\f0\fs24\b0\i0 Attributes}}]]></Format>
    </Style>
    <Style ID="3526196F-F674-4240-8EBA-90BBD72A18B1" Name="Attribution" Type="Para" FontChange="Size">
        <Format><![CDATA[{\rtf1\ansi\ansicpg1252\uc1\deff0
{\fonttbl{\f0\fnil\fcharset0\fprq2 ArialMT;}}
{\colortbl;\red0\green0\blue0;\red255\green255\blue255;\red128\green128\blue128;}
\paperw12240\paperh15840\margl1800\margr1800\margt1440\margb1440\deftab1200\f0\fs24\cf0
\pard\plain \tx720\tx1080\tx1440\li720\sa240\sl264\slmult1\qr\ltrch\loch {\f0\fs24\b0\i0 Attributes}}]]></Format>
    </Style>
    <Style ID="2F3B9A69-C81B-45EF-BAD9-DD64E36C9A43" Name="Code Block" Next="2F3B9A69-C81B-45EF-BAD9-DD64E36C9A43" Type="Para+Char" FontChange="Face+Size">
        <Format><![CDATA[{\rtf1\ansi\ansicpg1252\uc1\deff0
{\fonttbl{\f0\fnil\fcharset0\fprq2 Consolas;}}
{\colortbl;\red0\green0\blue0;\red255\green255\blue255;\red128\green128\blue128;}
\paperw12240\paperh15840\margl1800\margr1800\margt1440\margb1440\deftab1200\f0\fs22\cf0
\pard\plain \tx720\tx1080\tx1440\tx1800\tx2160\li720\ltrch\loch {\f0\fs22\b0\i0 Attributes}}]]></Format>
    </Style>
    <Style ID="5A3539B9-20A0-46A1-903E-EB0F5BEE710D" Name="Verse" Next="5A3539B9-20A0-46A1-903E-EB0F5BEE710D" Type="Para" FontChange="Size">
        <Format><![CDATA[{\rtf1\ansi\ansicpg1252\uc1\deff0
{\fonttbl{\f0\fnil\fcharset0\fprq2 Calibri;}}
{\colortbl;\red0\green0\blue0;\red255\green255\blue255;\red128\green128\blue128;}
\paperw12240\paperh15840\margl1800\margr1800\margt1440\margb1440\deftab1200\f0\fs24\cf0
\pard\plain \sl264\slmult1\qc\ltrch\loch {\f0\fs24\b0\i0 Attributes}}]]></Format>
    </Style>
    <Style ID="66FCD4DA-96D0-4DD5-86B0-E99B2F6D2A2E" Name="Code Span" Type="Char" FontChange="Face+Size">
        <Format><![CDATA[{\rtf1\ansi\ansicpg1252\uc1\deff0
{\fonttbl{\f0\fnil\fcharset0\fprq2 Consolas;}}
{\colortbl;\red0\green0\blue0;\red255\green255\blue255;\red128\green128\blue128;}
\paperw12240\paperh15840\margl1800\margr1800\margt1440\margb1440\deftab1200\f0\fs22\cf0
\pard\plain \tx0\tx360\tx720\tx1080\tx1440\tx1800\tx2160\tx2880\tx3600\tx4320\fi720\ltrch\loch {\f0\fs22\b0\i0 Attributes}}]]></Format>
    </Style>
    <Style ID="724197D6-D060-41FC-BA01-A3058F722698" Name="Caption" Shortcut="3" Type="Para" FontChange="Size">
        <Format><![CDATA[{\rtf1\ansi\ansicpg1252\uc1\deff0
{\fonttbl{\f0\fnil\fcharset0\fprq2 ArialMT;}}
{\colortbl;\red0\green0\blue0;\red255\green255\blue255;\red128\green128\blue128;}
\paperw12240\paperh15840\margl1800\margr1800\margt1440\margb1440\deftab1200\f0\fs26\cf0
\pard\plain \tx560\tx1120\tx1680\tx2240\tx2800\tx3360\tx3920\tx4480\tx5040\tx5600\tx6160\tx6720\sa160\sl262\slmult1\qc\ltrch\loch {\f0\fs26\b0\i0 Attributes}}]]></Format>
    </Style>
    <Style ID="E81A0A0B-2DB8-4184-8343-F80204E57380" Name="Emphasis" Type="Char">
        <Format><![CDATA[{\rtf1\ansi\ansicpg1252\uc1\deff0
{\fonttbl{\f0\fnil\fcharset0\fprq2 Calibri-Italic;}}
{\colortbl;\red0\green0\blue0;\red255\green255\blue255;\red128\green128\blue128;}
\paperw12240\paperh15840\margl1800\margr1800\margt1440\margb1440\deftab1200\f0\fs24\cf0
\pard\plain \tx0\tx360\tx720\tx1080\tx1440\tx1800\tx2160\tx2880\tx3600\tx4320\fi720\ltrch\loch {\f0\fs24\b0\i1 Attributes}}]]></Format>
    </Style>
</Styles>
)tpl");
    // Some values above occur twice and must be changed together. Every sample gives its font size
    // once in the document settings and again in the run around the word. Code Block and Verse
    // name their own ID in Next, so the style follows itself; a new ID there has to go into both
    // attributes. The headings ask for a bold face in the font table and also set b1, and Emphasis
    // does the same with an italic face and i1. The Shortcut digits 1 to 5 are each used once, so
    // a further style needs another digit.
    return text;
}

// The script elements form a small state machine linked by title: NextElement names what follows
// an element, and two more entries name the target of Tab on an empty line and after typing. A
// plain exchange goes from Character to Dialogue and back to Character. Tab after typing a name
// leads to Stage Direction, whose next element is Dialogue, so the speech carries on after the
// direction. Every target must match the Title of an element in this text, so renaming one means
// changing each entry that points to it. The KeyEquivalent letters are all different and must stay
// so.
const QByteArray &stagePlayUsXml()
{
    // Measures are in inches, as Units says. Dialogue runs from 0.5 to 6, Scene Action and Stage
    // Direction from 2 to 6, and Character from 3 to 6, so the elements can be told apart by their
    // indent. Stage Direction and Dialogue have no SpaceBefore, while the other elements have 1,
    // which keeps a name, its direction and its speech together as one block. KeepWithNext on
    // Character stops a page break from parting the name from the speech. First-line and left
    // indents are equal except in Character List, which hangs its text.
    static const QByteArray text = QByteArrayLiteral(R"tpl(<?xml version="1.0" encoding="UTF-8"?>
<ScrivenerScriptFormat Version="1.0">
    <Name>Stage Play (US)</Name>
    <Units>Inches</Units>
    <ScriptElements>
        <Element>
            <Title>Scene Heading</Title>
            <KeyEquivalent>s</KeyEquivalent>
            <CharacterFormat>
                <Font Name="CourierPrime" Size="12"/>
                <UnderlineStyle>None</UnderlineStyle>
                <AllCaps>Yes</AllCaps>
            </CharacterFormat>
            <ParagraphFormat>
                <Alignment>Left</Alignment>
                <SpaceBefore>1</SpaceBefore>
                <FirstLineIndent>3</FirstLineIndent>
                <Indent>3</Indent>
                <TailIndent>6.5</TailIndent>
                <FirstTab>0</FirstTab>
                <DefaultTabInterval>0</DefaultTabInterval>
                <MinTabs>0</MinTabs>
                <FixedLineHeight>0</FixedLineHeight>
            </ParagraphFormat>
            <NextElement>Set Description</NextElement>
            <NextElementOnEmptyLineTab>Set Description</NextElementOnEmptyLineTab>
            <NextElementOnTabAfterTyping>Set Description</NextElementOnTabAfterTyping>
            <TextToInsertOnTab>( - )</TextToInsertOnTab>
            <AutoCompleteList>
                <Completions>
                    <Completion NewLineAfter="Yes">ACT [N]</Completion>
                    <Completion NewLineAfter="Yes">SCENE [N]</Completion>
                </Completions>
                <AppendProjectAutoCompleteList>Yes</AppendProjectAutoCompleteList>
            </AutoCompleteList>
        </Element>
        <Element>
            <Title>Set Description</Title>
            <KeyEquivalent>e</KeyEquivalent>
            <CharacterFormat>
                <Font Name="CourierPrime" Size="12"/>
                <UnderlineStyle>None</UnderlineStyle>
            </CharacterFormat>
            <ParagraphFormat>
                <Parenthetical>Yes</Parenthetical>
                <Alignment>Left</Alignment>
                <SpaceBefore>1</SpaceBefore>
                <FirstLineIndent>3</FirstLineIndent>
                <Indent>3</Indent>
                <TailIndent>6.5</TailIndent>
                <FirstTab>0</FirstTab>
                <DefaultTabInterval>0</DefaultTabInterval>
                <MinTabs>0</MinTabs>
                <FixedLineHeight>0</FixedLineHeight>
            </ParagraphFormat>
            <NextElement>Character</NextElement>
            <NextElementOnEmptyLineTab>Character</NextElementOnEmptyLineTab>
            <NextElementOnTabAfterTyping>Character</NextElementOnTabAfterTyping>
            <AutoCompleteList>
                <AppendProjectAutoCompleteList>Yes</AppendProjectAutoCompleteList>
            </AutoCompleteList>
        </Element>
        <Element>
            <Title>Scene Action</Title>
            <KeyEquivalent>a</KeyEquivalent>
            <CharacterFormat>
                <Font Name="CourierPrime" Size="12"/>
                <UnderlineStyle>None</UnderlineStyle>
            </CharacterFormat>
            <ParagraphFormat>
                <Parenthetical>Yes</Parenthetical>
                <Alignment>Left</Alignment>
                <SpaceBefore>1</SpaceBefore>
                <FirstLineIndent>2</FirstLineIndent>
                <Indent>2</Indent>
                <TailIndent>6</TailIndent>
                <FirstTab>0</FirstTab>
                <DefaultTabInterval>0</DefaultTabInterval>
                <MinTabs>0</MinTabs>
                <FixedLineHeight>0</FixedLineHeight>
            </ParagraphFormat>
            <NextElement>Character</NextElement>
            <NextElementOnEmptyLineTab>Scene Heading</NextElementOnEmptyLineTab>
            <NextElementOnTabAfterTyping>Scene Heading</NextElementOnTabAfterTyping>
            <AutoCompleteList>
                <Completions>
                    <Completion NewLineAfter="No">(Blackout.)</Completion>
                </Completions>
                <AppendProjectAutoCompleteList>Yes</AppendProjectAutoCompleteList>
            </AutoCompleteList>
        </Element>
        <Element>
            <Title>Character</Title>
            <KeyEquivalent>c</KeyEquivalent>
            <CharacterFormat>
                <Font Name="CourierPrime" Size="12"/>
                <UnderlineStyle>None</UnderlineStyle>
                <AllCaps>Yes</AllCaps>
                <StyleDelimiter>(()</StyleDelimiter>
            </CharacterFormat>
            <ParagraphFormat>
                <KeepWithNext>Yes</KeepWithNext>
                <Alignment>Left</Alignment>
                <SpaceBefore>1</SpaceBefore>
                <FirstLineIndent>3</FirstLineIndent>
                <Indent>3</Indent>
                <TailIndent>6</TailIndent>
                <FirstTab>0</FirstTab>
                <DefaultTabInterval>0</DefaultTabInterval>
                <MinTabs>0</MinTabs>
                <FixedLineHeight>0</FixedLineHeight>
            </ParagraphFormat>
            <NextElement>Dialogue</NextElement>
            <NextElementOnEmptyLineTab>Scene Action</NextElementOnEmptyLineTab>
            <NextElementOnTabAfterTyping>Stage Direction</NextElementOnTabAfterTyping>
            <AutoCompleteList>
                <Completions>
                    <Completion NewLineAfter="Yes">(Continued)</Completion>
                </Completions>
                <AppendProjectAutoCompleteList>Yes</AppendProjectAutoCompleteList>
                <ProjectListAutoCompleteBehavior>GoToNextLine</ProjectListAutoCompleteBehavior>
                <AutomaticallyAddPhrasesToProjectList>Yes</AutomaticallyAddPhrasesToProjectList>
                <PhraseEndDelimiter>(()</PhraseEndDelimiter>
            </AutoCompleteList>
        </Element>
        <Element>
            <Title>Stage Direction</Title>
            <KeyEquivalent>g</KeyEquivalent>
            <CharacterFormat>
                <Font Name="CourierPrime" Size="12"/>
                <UnderlineStyle>None</UnderlineStyle>
            </CharacterFormat>
            <ParagraphFormat>
                <Parenthetical>Yes</Parenthetical>
                <Alignment>Left</Alignment>
                <FirstLineIndent>2</FirstLineIndent>
                <Indent>2</Indent>
                <TailIndent>6</TailIndent>
                <FirstTab>0</FirstTab>
                <DefaultTabInterval>0</DefaultTabInterval>
                <MinTabs>0</MinTabs>
                <FixedLineHeight>0</FixedLineHeight>
            </ParagraphFormat>
            <NextElement>Dialogue</NextElement>
            <NextElementOnEmptyLineTab>Character</NextElementOnEmptyLineTab>
            <NextElementOnTabAfterTyping>Dialogue</NextElementOnTabAfterTyping>
            <AutoCompleteList>
                <Completions>
                    <Completion NewLineAfter="Yes">(Beat)</Completion>
                    <Completion NewLineAfter="Yes">(Pause)</Completion>
                </Completions>
                <AppendProjectAutoCompleteList>Yes</AppendProjectAutoCompleteList>
            </AutoCompleteList>
        </Element>
        <Element>
            <Title>Dialogue</Title>
            <KeyEquivalent>d</KeyEquivalent>
            <CharacterFormat>
                <Font Name="CourierPrime" Size="12"/>
                <UnderlineStyle>None</UnderlineStyle>
            </CharacterFormat>
            <ParagraphFormat>
                <Alignment>Left</Alignment>
                <FirstLineIndent>0.5</FirstLineIndent>
                <Indent>0.5</Indent>
                <TailIndent>6</TailIndent>
                <FirstTab>0</FirstTab>
                <DefaultTabInterval>0</DefaultTabInterval>
                <MinTabs>0</MinTabs>
                <FixedLineHeight>0</FixedLineHeight>
            </ParagraphFormat>
            <NextElement>Character</NextElement>
            <NextElementOnEmptyLineTab>Stage Direction</NextElementOnEmptyLineTab>
            <NextElementOnTabAfterTyping>Stage Direction</NextElementOnTabAfterTyping>
            <AutoCompleteList>
                <AppendProjectAutoCompleteList>Yes</AppendProjectAutoCompleteList>
            </AutoCompleteList>
        </Element>
        <Element>
            <Title>Transition</Title>
            <KeyEquivalent>t</KeyEquivalent>
            <CharacterFormat>
                <Font Name="CourierPrime" Size="12"/>
                <UnderlineStyle>None</UnderlineStyle>
                <AllCaps>Yes</AllCaps>
            </CharacterFormat>
            <ParagraphFormat>
                <Alignment>Right</Alignment>
                <SpaceBefore>1</SpaceBefore>
                <FirstLineIndent>3.5</FirstLineIndent>
                <Indent>3.5</Indent>
                <TailIndent>0</TailIndent>
                <FirstTab>0</FirstTab>
                <DefaultTabInterval>0</DefaultTabInterval>
                <MinTabs>0</MinTabs>
                <FixedLineHeight>0</FixedLineHeight>
            </ParagraphFormat>
            <NextElement>Scene Heading</NextElement>
            <NextElementOnEmptyLineTab>Scene Heading</NextElementOnEmptyLineTab>
            <NextElementOnTabAfterTyping>Scene Heading</NextElementOnTabAfterTyping>
            <AutoCompleteList>
                <AppendProjectAutoCompleteList>Yes</AppendProjectAutoCompleteList>
            </AutoCompleteList>
        </Element>
        <Element>
            <Title>Character List</Title>
            <KeyEquivalent>l</KeyEquivalent>
            <CharacterFormat>
                <Font Name="CourierPrime" Size="12"/>
                <UnderlineStyle>None</UnderlineStyle>
                <AllCaps>Yes</AllCaps>
                <StyleDelimiter>(	)</StyleDelimiter>
            </CharacterFormat>
            <ParagraphFormat>
                <Alignment>Left</Alignment>
                <SpaceBefore>1</SpaceBefore>
                <FirstLineIndent>0</FirstLineIndent>
                <Indent>2.35972</Indent>
                <TailIndent>6.5</TailIndent>
                <FirstTab>2.35972</FirstTab>
                <DefaultTabInterval>0</DefaultTabInterval>
                <MinTabs>0</MinTabs>
                <FixedLineHeight>0</FixedLineHeight>
            </ParagraphFormat>
            <NextElement>Character List</NextElement>
            <AllowTabs>Yes</AllowTabs>
            <NextElementOnEmptyLineTab>Scene Heading</NextElementOnEmptyLineTab>
            <NextElementOnTabAfterTyping>Scene Heading</NextElementOnTabAfterTyping>
            <AutoCompleteList>
                <AppendProjectAutoCompleteList>Yes</AppendProjectAutoCompleteList>
                <AutomaticallyAddPhrasesToProjectList>Yes</AutomaticallyAddPhrasesToProjectList>
                <PhraseEndDelimiter>(	)</PhraseEndDelimiter>
            </AutoCompleteList>
        </Element>
    </ScriptElements>
</ScrivenerScriptFormat>
)tpl");
    // In Character List the StyleDelimiter and the PhraseEndDelimiter hold a real tab character
    // between their parentheses. An editor or formatter that turns tabs into spaces would change
    // the data without any compile error. The tab belongs to the element's layout: the first line
    // starts at 0, and FirstTab and Indent are both 2.35972, so text typed after a name and one
    // tab begins in the same column as the lines that wrap below it. In Character the same two
    // entries hold an opening parenthesis instead, the character with which its completion
    // "(Continued)" begins.
    return text;
}

} // namespace tolvi::exporting
