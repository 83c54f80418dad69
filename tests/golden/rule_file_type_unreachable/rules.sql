-- Constraints rows whose FileType no file can have: each a warning saying what it holds and what
-- it likely meant, and --strict makes the exit status 1 (and lists the rows that changed no line).
-- A row naming the key of a file without a file type (README) or a pattern as written applies,
-- and is not warned about.
.read ../common-rows.sql
INSERT INTO FileTypes (Identifier, Description, "Title Line", "End of Line", BeginSection, EndSection, GroupID)
  VALUES ('*.conf', 'settings', 0, '', '', '', 'TEXT');
INSERT INTO Constraints (FileType, Type, "Search String", "Replace String", RFirst, RLast, CaseSensitive) VALUES
  ('txt', 1, 'hello', 'HELLO', ' ', ' ', 1),
  ('TXT', 1, 'world', 'WORLD', ' ', ' ', 1),
  ('CONF', 1, 'port', 'PORT', ' ', ' ', 1),
  ('*.conf', 1, '80', '8080', ' ', ' ', 1),
  ('README', 1, 'foo', 'bar', ' ', ' ', 1),
  ('READMY', 1, 'foo', 'baz', ' ', ' ', 1),
  (NULL, 1, 'a', 'b', ' ', ' ', 1),
  ('gen', 1, 'a', 'b', ' ', ' ', 1),
  ('ZIP', 1, 'a', 'b', ' ', ' ', 1);
