-- Rows that most golden cases share; a case's rules.sql takes them with: .read ../common-rows.sql
INSERT INTO GlobalDefs (ID, Content) VALUES ('EndofLine', '<BR>'), ('Header', '<HTML><BODY>'),
  ('Footer', '</BODY></HTML>'), ('IndexPageName', 'index.html');
INSERT INTO FileTypes (Identifier, Description, "Title Line", "End of Line", BeginSection, EndSection, GroupID)
  VALUES ('TXT', 'text', 1, '', '<DIV>', '</DIV>', 'TEXT'),
         ('DOC', 'documents', 1, '', '', '', 'TEXT'),
         ('LOG', 'logs', 2, '', ' ', '', 'LOGS');
INSERT INTO Groups (GroupID, Header, Footer) VALUES ('TEXT', '<H2>Text</H2><UL>', '</UL>'),
  ('LOGS', '<H2>Logs</H2>', '');
