-- InputEncoding=windows-1252: every file decoded; the bytes the set leaves undefined become the
-- control characters of the same number.
.read ../common-rows.sql
INSERT INTO GlobalDefs (ID, Content) VALUES ('InputEncoding', 'windows-1252');
