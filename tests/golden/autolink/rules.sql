-- Autolink=yes: URLs in text pages become links after escaping and the rules; trailing punctuation,
-- unmatched parentheses and the escaped angle brackets around a URL are left out, and the markup a
-- rule wrote (its attribute and its link text) is not touched.
.read ../common-rows.sql
INSERT INTO GlobalDefs (ID, Content) VALUES ('EscapeText', 'yes'), ('Autolink', 'yes');
INSERT INTO Constraints (FileType, Type, "Search String", "Replace String", RFirst, RLast, CaseSensitive)
  VALUES ('TXT', 3, 'LINK(', ')', '<A HREF="https://example.org/rule">', '</A>', 1);
