-- Markdown pages under EscapeText=yes: raw HTML and unsafe links shown as text, relative links
-- between Markdown files rewritten to their pages, titles from front matter, the first heading,
-- the title line or the file name; the text rules run on the Markdown before it is rendered.
.read ../common-rows.sql
INSERT INTO GlobalDefs (ID, Content) VALUES ('EscapeText', 'yes'), ('MarkdownTypes', '*.MD; markdown');
INSERT INTO FileTypes (Identifier, Description, "Title Line", "End of Line", BeginSection, EndSection, GroupID)
  VALUES ('*.MD', 'Markdown', 0, '', '<ARTICLE>', '</ARTICLE>', 'TEXT'),
         ('MARKDOWN', 'Markdown with a title line', 1, '', '<ARTICLE>', '</ARTICLE>', 'TEXT');
INSERT INTO Constraints (FileType, Type, "Search String", "Replace String", RFirst, RLast, CaseSensitive)
  VALUES ('*.MD', 1, 'quickly', '**quickly**', '', '', 1),
         ('GEN', 1, 'Live links', 'Live <i>links</i>', '', '', 1);
