<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<!-- A test translation: it translates the caption too, which the page must
     leave as it is, and one page text, to show which file was loaded. -->
<TS version="2.1" sourcelanguage="en">
<context>
    <name>LPXPage</name>
    <message>
        <source>LPX Tester</source>
        <translation>Translated caption</translation>
    </message>
    <message>
        <source>Test Status:</source>
        <translation>Fallback status:</translation>
    </message>
</context>
</TS>
