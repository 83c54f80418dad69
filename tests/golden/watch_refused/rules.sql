-- --watch with --dry-run is refused: exit 2, nothing is read or written.
.read ../common-rows.sql
