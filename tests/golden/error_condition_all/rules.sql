-- --all-messages: every "Error condition" line.
.read ../common-rows.sql
INSERT INTO Constraints VALUES ('GEN', 9, 'a', 'b', ' ', ' ', 1);
