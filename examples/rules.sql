-- The rows of the example rules database of Loomwick; the tables come from store/schema.sql. The
-- build turns both into loomwick.mdb beside the programs; by hand, from the top folder:
--   cat store/schema.sql examples/rules.sql | sqlite3 loomwick.mdb
--
-- It makes a small site for a makerspace from the files in input/: notes (.txt), machine guides
-- (.doc) and logs (.log). Every kind of text rule appears below at least once.

BEGIN TRANSACTION;

-- Every page and the index page open with Header and close with Footer; every non-blank line
-- of a page ends with EndofLine. A setting may span several lines.
INSERT INTO GlobalDefs (ID, Content) VALUES ('EndofLine', '<BR>');
INSERT INTO GlobalDefs (ID, Content) VALUES ('Header', '<!DOCTYPE html>
<HTML LANG="en"><HEAD><META CHARSET="utf-8">
<STYLE>
  body { font: 17px/1.6 Georgia, serif; color: #222; background: #fbfaf7;
         max-width: 44em; margin: 0 auto; padding: 0 1.2em 2em; }
  .banner { font: bold 14px sans-serif; letter-spacing: .08em; text-transform: uppercase;
            border-bottom: 3px solid #c0392b; padding: 1.2em 0 .6em; }
  .banner a { color: #c0392b; text-decoration: none; }
  title { display: block; font: bold 1.9em/1.2 Georgia, serif;
          margin: .8em 0 .4em; }
  h2 { font: bold 1.1em sans-serif; color: #2c3e50; margin: 1.4em 0 .3em; }
  h2.danger { color: #c0392b; }
  hr { border: 0; border-top: 1px solid #ccc; }
  code { background: #ececec; padding: 0 .3em; border-radius: 3px; }
  .note { display: block; background: #fff6d5; border-left: 4px solid #e0b000;
          padding: .3em .7em; margin: .4em 0; }
  .log { font: 14px/1.8 monospace; }
  .info { color: #2e7d32; } .warn { color: #b26a00; } .err { color: #c62828; font-weight: bold; }
  .small { font-size: .85em; color: #666; }
  .question { display: block; margin-top: .9em; }
  title + br, h2 + br, hr + br, .note + br, .question + br { display: none; }
</STYLE></HEAD>
<BODY><DIV CLASS="banner"><A HREF="index.html">Harbour Street Makerspace</A></DIV>');
INSERT INTO GlobalDefs (ID, Content) VALUES ('Footer', '<HR><P CLASS="small">Made from plain-text files with Loomwick.</P>
</BODY></HTML>');
INSERT INTO GlobalDefs (ID, Content) VALUES ('IndexPageName', 'index.html');

-- One row per kind of file, found by the text after the first "." of a file name. Line 1 of
-- every file is its title; "End of Line" and Description are notes for people only.
INSERT INTO FileTypes (Identifier, Description, "Title Line", "End of Line", BeginSection, EndSection, GroupID)
  VALUES ('TXT', 'Notices and answers for members', 1, '<BR>',
          '<DIV CLASS="text">', '</DIV>', 'DOCS');
INSERT INTO FileTypes (Identifier, Description, "Title Line", "End of Line", BeginSection, EndSection, GroupID)
  VALUES ('DOC', 'Machine guides', 1, '<BR>',
          '<DIV CLASS="guide">', '<P CLASS="small">Unsure about a machine? Ask a host.</P></DIV>', 'DOCS');
INSERT INTO FileTypes (Identifier, Description, "Title Line", "End of Line", BeginSection, EndSection, GroupID)
  VALUES ('LOG', 'Logs written by the door controller and the backup server', 1, '<BR>',
          '<DIV CLASS="log">', '</DIV>', 'LOGS');

-- The sections of the index page, in the order of their GroupID. An empty Footer writes nothing.
INSERT INTO Groups (GroupID, Header, Footer) VALUES ('DOCS', '<H2>Notices and guides</H2>', '');
INSERT INTO Groups (GroupID, Header, Footer) VALUES ('LOGS', '<H2>Machine logs</H2><DIV CLASS="log">',
  '</DIV><P CLASS="small">Logs are kept for 30 days.</P>');

-- The text rules, applied to every line in this order. FileType GEN applies to every file.
-- Type 1 search and replace (texts trimmed), 2 remove blocks, 3 replace formatting,
-- 4 replace a whole header line. "(EOL)" as the end marker means: to the end of the line.
-- RFirst and RLast are only read by type 3; the others hold a single blank.
INSERT INTO Constraints (FileType, Type, "Search String", "Replace String", RFirst, RLast, CaseSensitive) VALUES
  -- Editorial notes in double brackets never reach a page.
  ('GEN', 2, '[[', ']]', ' ', ' ', 0),
  -- Escape the three characters that HTML reads as markup; "&" must go first.
  ('GEN', 1, '&', '&amp;', ' ', ' ', 0),
  ('GEN', 1, '<', '&lt;', ' ', ' ', 0),
  ('GEN', 1, '>', '&gt;', ' ', ' ', 0),
  -- A line of ten dashes becomes a rule; *text* becomes bold.
  ('GEN', 4, '----------', '<HR>', ' ', ' ', 0),
  ('GEN', 3, '*', '*', '<B>', '</B>', 0),
  -- "Note:" starts a highlighted box that runs to the end of the line.
  ('GEN', 3, 'Note:', '(EOL)', '<SPAN CLASS="note"><B>Note:</B>', '</SPAN>', 1),
  -- Notices: a line starting with "Q:" is a question, set in bold.
  ('TXT', 3, 'Q:', '(EOL)', '<B CLASS="question">Q:', '</B>', 1),
  -- Machine guides: `commands` and the headings written in capitals.
  ('DOC', 3, '`', '`', '<CODE>', '</CODE>', 0),
  ('DOC', 4, 'CONTENTS', '<H2>Contents</H2>', ' ', ' ', 0),
  ('DOC', 4, 'SAFETY', '<H2 CLASS="danger">Safety</H2>', ' ', ' ', 0),
  ('DOC', 4, 'CUTTING A JOB', '<H2>Cutting a job</H2>', ' ', ' ', 0),
  -- Logs: drop the raw "##" debugging tail, colour the levels.
  ('LOG', 2, '##', '(EOL)', ' ', ' ', 0),
  ('LOG', 1, '[INFO]', '<SPAN CLASS="info">INFO</SPAN>', ' ', ' ', 1),
  ('LOG', 1, '[WARN]', '<SPAN CLASS="warn">WARN</SPAN>', ' ', ' ', 1),
  ('LOG', 1, '[ERROR]', '<SPAN CLASS="err">ERROR</SPAN>', ' ', ' ', 1);

COMMIT;
