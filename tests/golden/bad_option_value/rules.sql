-- A site option value that is not listed: exit 1, the message names the option and the value, nothing is written.
.read ../common-rows.sql
INSERT INTO GlobalDefs (ID, Content) VALUES ('Layout', 'wide');
