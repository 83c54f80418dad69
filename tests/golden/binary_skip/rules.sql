-- Binary=skip: binary files get no page and no index entry; one notice counts them and names
-- the first three.
.read ../common-rows.sql
INSERT INTO GlobalDefs (ID, Content) VALUES ('Binary', 'skip');
