-- InputEncoding=utf-8: bytes unchanged, one warning for a file that is not valid UTF-8.
.read ../common-rows.sql
INSERT INTO GlobalDefs (ID, Content) VALUES ('InputEncoding', 'utf-8');
