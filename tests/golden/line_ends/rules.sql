-- Lines end at CR, LF or CR LF, mixed in one file; a last line without an end; blank and empty files.
.read ../common-rows.sql
