-- File types by pattern: an exact key row first, then the first matching pattern in table
-- order; the matching row's Identifier selects the Constraints rows and its GroupID the group.
-- Warnings: a GroupID without a Groups row, and files that have no file type.
INSERT INTO GlobalDefs (ID, Content) VALUES ('EndofLine', '<BR>'), ('Header', '<HTML><BODY>'),
  ('Footer', '</BODY></HTML>'), ('IndexPageName', 'index.html'), ('PageNames', 'full');
INSERT INTO FileTypes (Identifier, Description, "Title Line", "End of Line", BeginSection, EndSection, GroupID)
  VALUES ('TXT', 'exact key', 1, '', '', '', 'TEXT'),
         ('*.txt', 'other text files', 1, '', '', '', 'TEXT'),
         ('NEWS*', 'news', 1, '', '', '', 'NEWS'),
         ('*CHANGELOG*', 'change logs', 1, '', '', '', 'CHANGES');
INSERT INTO Groups (GroupID, Header, Footer) VALUES ('TEXT', '<H2>Text</H2>', ''),
  ('NEWS', '<H2>News</H2>', '');
INSERT INTO Constraints (FileType, Type, "Search String", "Replace String", RFirst, RLast, CaseSensitive)
  VALUES ('*.txt', 1, 'x', 'pattern', ' ', ' ', 1),
         ('NEWS*', 1, 'x', 'news', ' ', ' ', 1),
         ('TXT', 1, 'x', 'exact', ' ', ' ', 1);
