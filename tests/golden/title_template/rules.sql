-- TitleTemplate: the title line shown as a heading as well.
.read ../common-rows.sql
INSERT INTO GlobalDefs (ID, Content) VALUES ('TitleTemplate', '<TITLE>{title}</TITLE><H1>{title}</H1>');
