-- Names that give the same page under Placeholders=yes: the page that stays (the later name's)
-- links to the pages before and after it and is linked to by them under its own name.
.read ../common-rows.sql
INSERT INTO GlobalDefs (ID, Content) VALUES ('Placeholders', 'yes');
UPDATE GlobalDefs SET Content = '<HTML><BODY>[{prev}|{next}]' WHERE ID = 'Header';
