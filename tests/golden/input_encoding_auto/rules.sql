-- InputEncoding=auto: valid UTF-8 passes unchanged, anything else is read as windows-1252.
.read ../common-rows.sql
INSERT INTO GlobalDefs (ID, Content) VALUES ('InputEncoding', 'auto');
