-- Markdown pages under EscapeText=no: raw HTML and every link pass as written, as the user's own
-- files ask; relative links between Markdown files still lead to their pages (PageNames=full).
.read ../common-rows.sql
INSERT INTO GlobalDefs (ID, Content) VALUES ('PageNames', 'full'), ('MarkdownTypes', '*.MD;*.MARKDOWN');
INSERT INTO FileTypes (Identifier, Description, "Title Line", "End of Line", BeginSection, EndSection, GroupID)
  VALUES ('*.MD', 'Markdown', 0, '', '<ARTICLE>', '</ARTICLE>', 'TEXT');
