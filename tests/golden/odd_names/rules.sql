-- File names with bytes that mean something in HTML or URLs, spaces, UTF-8, several dots, no dot, a hidden file.
.read ../common-rows.sql
