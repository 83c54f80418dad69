-- Layout=keep: leading spaces and blank lines survive; trailing spaces are still trimmed.
.read ../common-rows.sql
INSERT INTO GlobalDefs (ID, Content) VALUES ('Layout', 'keep');
