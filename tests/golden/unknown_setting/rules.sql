-- A misspelt site option and a made-up one: each is a warning naming it (with the nearest known
-- ID when one is close, whatever its letter case), its row is ignored (here the text stays
-- unescaped), and --strict makes the exit status 1.
.read ../common-rows.sql
INSERT INTO GlobalDefs (ID, Content) VALUES ('EscapeTxt', 'yes'), ('Colour', 'red'),
  ('escapetxt', 'yes'), ('INDEXPAGENAM', 'start.html');
