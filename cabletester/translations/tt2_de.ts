<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE" sourcelanguage="en">
<context>
    <name>LPXPage</name>
    <message>
        <source>Select Adapter</source>
        <translation>Adapter wählen</translation>
    </message>
    <message>
        <source>Test Status:</source>
        <translation>Teststatus:</translation>
    </message>
    <message>
        <source>Link:</source>
        <translation>Verbindung:</translation>
    </message>
    <message>
        <source>Pair</source>
        <translation>Paar</translation>
    </message>
    <message>
        <source>Distance</source>
        <translation>Abstand</translation>
    </message>
    <message>
        <source>Status</source>
        <translation>Status</translation>
    </message>
    <message>
        <source>&amp;Help</source>
        <translation>&amp;Hilfe</translation>
    </message>
    <message>
        <source>Help</source>
        <translation>Hilfe</translation>
    </message>
    <message>
        <source>&amp;Run</source>
        <translation>&amp;Start</translation>
    </message>
    <message>
        <source>Run LPX</source>
        <translation>LPX starten</translation>
    </message>
    <message>
        <source>&amp;Quit</source>
        <translation>&amp;Beenden</translation>
    </message>
    <message>
        <source>End Programm</source>
        <translation>Programm beenden</translation>
    </message>
    <message>
        <source>Version: </source>
        <translation>Version: </translation>
    </message>
    <message>
        <source>Unable to read Adapter Identifier 
No Adapters available</source>
        <translation>Adapterkennungen nicht lesbar 
Keine Adapter verfügbar</translation>
    </message>
    <message>
        <source>Unable to read from the registry 
No Adapters available</source>
        <translation>Registrierung nicht lesbar 
Keine Adapter verfügbar</translation>
    </message>
    <message>
        <source>No matching Adapters found for LPX-Test</source>
        <translation>Keine passenden Adapter für den LPX-Test gefunden</translation>
    </message>
    <message>
        <source>Unable to open Adapter. Possible reason: 
The driver for the device is disabled.</source>
        <translation>Adapter lässt sich nicht öffnen. Mögliche Ursache: 
Der Treiber des Geräts ist deaktiviert.</translation>
    </message>
    <message>
        <source>no info</source>
        <translation>keine Info</translation>
    </message>
    <message>
        <source>no link</source>
        <translation>keine Verbindung</translation>
    </message>
    <message>
        <source>Error</source>
        <translation>Fehler</translation>
    </message>
    <message>
        <source>LPX: Running</source>
        <translation>LPX: läuft</translation>
    </message>
    <message>
        <source>Test running</source>
        <translation>Test läuft</translation>
    </message>
    <message>
        <source>LPX: Done</source>
        <translation>LPX: fertig</translation>
    </message>
    <message>
        <source>DSP active</source>
        <translation>DSP aktiv</translation>
    </message>
    <message>
        <source>DSP data</source>
        <translation>DSP-Daten</translation>
    </message>
    <message>
        <source>LPX: Ready</source>
        <translation>LPX: bereit</translation>
    </message>
    <message>
        <source>Normal cable</source>
        <translation>Kabel in Ordnung</translation>
    </message>
    <message>
        <source>Short cable</source>
        <translation>Kurzschluss</translation>
    </message>
    <message>
        <source>Open cable</source>
        <translation>Unterbrechung</translation>
    </message>
    <message>
        <source>Test failed</source>
        <translation>Test fehlgeschlagen</translation>
    </message>
    <message>
        <source>Impedance mismatch</source>
        <translation>Impedanzfehler</translation>
    </message>
</context>
<context>
    <name>CHelpWindow</name>
    <message>
        <source>&amp;Go</source>
        <translation>&amp;Gehe zu</translation>
    </message>
    <message>
        <source>&amp;Backward</source>
        <translation>&amp;Zurück</translation>
    </message>
    <message>
        <source>&amp;Forward</source>
        <translation>&amp;Vorwärts</translation>
    </message>
    <message>
        <source>&amp;Home</source>
        <translation>&amp;Startseite</translation>
    </message>
    <message>
        <source>History</source>
        <translation>Verlauf</translation>
    </message>
    <message>
        <source>Bookmarks</source>
        <translation>Lesezeichen</translation>
    </message>
    <message>
        <source>Add Bookmark</source>
        <translation>Lesezeichen hinzufügen</translation>
    </message>
    <message>
        <source>&amp;Help</source>
        <translation>&amp;Hilfe</translation>
    </message>
    <message>
        <source>&amp;About</source>
        <translation>Ü&amp;ber</translation>
    </message>
    <message>
        <source>&amp;File</source>
        <translation>&amp;Datei</translation>
    </message>
    <message>
        <source>&amp;New Window</source>
        <translation>&amp;Neues Fenster</translation>
    </message>
    <message>
        <source>&amp;Open File</source>
        <translation>Datei ö&amp;ffnen</translation>
    </message>
    <message>
        <source>&amp;Print</source>
        <translation>&amp;Drucken</translation>
    </message>
    <message>
        <source>&amp;Close</source>
        <translation>&amp;Schließen</translation>
    </message>
</context>
</TS>
