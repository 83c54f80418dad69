-- The rules database of Loomwick: four tables, nothing else. Any tool that runs these statements
-- (for example: sqlite3 loomwick.mdb < schema.sql) makes a valid, empty rules database; GlobalDefs
-- then still needs its four rows (EndofLine, Header, Footer, IndexPageName).
-- Rows keep the order in which they were added; no table needs a key of its own.

CREATE TABLE GlobalDefs (
  ID      TEXT,
  Content TEXT
);

CREATE TABLE FileTypes (
  Identifier    TEXT,
  Description   TEXT,
  "Title Line"  INTEGER,
  "End of Line" TEXT,
  BeginSection  TEXT,
  EndSection    TEXT,
  GroupID       TEXT
);

CREATE TABLE Groups (
  GroupID TEXT,
  Header  TEXT,
  Footer  TEXT
);

CREATE TABLE Constraints (
  FileType         TEXT,
  Type             INTEGER,
  "Search String"  TEXT,
  "Replace String" TEXT,
  RFirst           TEXT,
  RLast            TEXT,
  CaseSensitive    INTEGER
);
