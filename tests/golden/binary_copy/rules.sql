-- Binary=copy, InputEncoding=auto, LineEnds=lf: binary files are copied as they are and get no
-- index entry; UTF-16 files (with their byte-order mark) are decoded, malformed ones with a
-- warning; every line written ends with LF alone, the CR LF inside the settings too.
.read ../common-rows.sql
UPDATE GlobalDefs SET Content = '<HTML>' || char(13) || char(10) || '<BODY>' WHERE ID = 'Header';
INSERT INTO GlobalDefs (ID, Content) VALUES ('InputEncoding', 'auto'), ('Binary', 'copy'),
  ('LineEnds', 'lf'), ('PageNames', 'full');
