-- The starter rules of Loomwick (loomwick-cli --init-rules FILE --starter): run on a new rules
-- database that already holds the four GlobalDefs rows. A readable site for an ordinary folder of
-- text files, subfolders included: every file gets a page of its own named after it, in the same
-- folder, its text shown as written (markup characters escaped, indentation and blank lines kept,
-- Latin-1 and UTF-16 files decoded), its first line as its title (in the head) and heading, the
-- URLs in it as links; Markdown files are rendered (raw HTML in them shown as text). Every page
-- links to its folder's index and its neighbours; every folder's index page lists its subfolders,
-- then its pages by kind of file with their names and dates. Binary files (images) are copied as
-- they are; lines end with LF alone.

UPDATE GlobalDefs SET Content = '' WHERE ID = 'EndofLine';
UPDATE GlobalDefs SET Content = '<!DOCTYPE html>
<HTML LANG="en"><HEAD><META CHARSET="utf-8">
<META NAME="viewport" CONTENT="width=device-width, initial-scale=1">
<TITLE>{title}</TITLE>
<STYLE>
  body { font: 17px/1.55 system-ui, sans-serif; color: #222; background: #fdfdfb;
         max-width: 48em; margin: 0 auto; padding: 1em 1.2em 3em; }
  nav { font-size: .9em; min-height: 1.4em; }
  nav a { margin-right: 1.2em; }
  nav a.up::before { content: "\2191\00a0"; }
  nav a.prev::before { content: "\2190\00a0"; }
  nav a.next::after { content: "\00a0\2192"; }
  h1 { font-size: 1.5em; line-height: 1.25; margin: .5em 0 .6em; overflow-wrap: anywhere; }
  h2 { font-size: 1.15em; margin: 1.6em 0 .4em; }
  nav .path { color: #666; overflow-wrap: anywhere; }
  nav .path a { margin-right: 0; }
  pre { font: 15px/1.5 ui-monospace, Menlo, Consolas, monospace; white-space: pre-wrap;
        overflow-wrap: anywhere; }
  li small { color: #666; margin-left: .6em; }
  a { color: #1a5fb4; }
  article h1, article h2, article h3 { line-height: 1.25; margin: 1.4em 0 .5em; }
  article h1 { font-size: 1.6em; } article h2 { font-size: 1.3em; } article h3 { font-size: 1.1em; }
  h1.title ~ article > .title:first-child { display: none; }
  article pre { background: #f3f3ef; padding: .7em 1em; overflow-x: auto; white-space: pre; }
  code { font: 15px/1.5 ui-monospace, Menlo, Consolas, monospace; background: #f3f3ef;
         padding: 0 .2em; }
  pre code { background: none; padding: 0; }
  table { border-collapse: collapse; margin: 1em 0; }
  th, td { border: 1px solid #ccc; padding: .3em .6em; }
  th { background: #f3f3ef; }
  blockquote { margin: 1em 0; padding: 0 1em; border-left: 4px solid #ccc; color: #555; }
  img { max-width: 100%; }
  footer { margin-top: 2em; font-size: .85em; color: #666; }
</STYLE></HEAD>
<BODY><NAV>{up} {index} {prev} {next} <SPAN CLASS="path">{path}</SPAN></NAV>
<H1 CLASS="title">{title}</H1>' WHERE ID = 'Header';
UPDATE GlobalDefs SET Content = '<FOOTER>Made from plain-text files with Loomwick.</FOOTER>
</BODY></HTML>' WHERE ID = 'Footer';

INSERT INTO GlobalDefs (ID, Content) VALUES
  ('PageNames', 'full'),
  ('EscapeText', 'yes'),
  ('Layout', 'keep'),
  ('InputEncoding', 'auto'),
  ('TitleTemplate', ' '),
  ('IndexEntry', '<LI><A HREF="{page}">{title}</A><SMALL>{file} {modified}</SMALL></LI>'),
  ('Subfolders', 'mirror'),
  ('Binary', 'copy'),
  ('Placeholders', 'yes'),
  ('LineEnds', 'lf'),
  ('MarkdownTypes', '*.MD;*.MARKDOWN'),
  ('Autolink', 'yes');

-- Kinds of file by pattern, tried in this order; "*" takes every other file. Line 1 is the title,
-- but for Markdown, whose title is its front matter's title or its first heading.
INSERT INTO FileTypes (Identifier, Description, "Title Line", "End of Line", BeginSection, EndSection, GroupID) VALUES
  ('*.TXT', 'Text files', 1, '', '<PRE>', '</PRE>', 'TEXT'),
  ('*.MD', 'Markdown notes', 0, '', '<ARTICLE>', '</ARTICLE>', 'NOTES'),
  ('*.MARKDOWN', 'Markdown notes', 0, '', '<ARTICLE>', '</ARTICLE>', 'NOTES'),
  ('*.LOG', 'Logs', 1, '', '<PRE>', '</PRE>', 'LOGS'),
  ('*', 'Every other file', 1, '', '<PRE>', '</PRE>', 'OTHER');

-- FOLDERS frames the list of subfolders at the top of each folder's index page.
INSERT INTO Groups (GroupID, Header, Footer) VALUES
  ('FOLDERS', '<H2>Folders</H2><UL>', '</UL>'),
  ('LOGS', '<H2>Logs</H2><UL>', '</UL>'),
  ('NOTES', '<H2>Notes</H2><UL>', '</UL>'),
  ('OTHER', '<H2>Other files</H2><UL>', '</UL>'),
  ('TEXT', '<H2>Text files</H2><UL>', '</UL>');
