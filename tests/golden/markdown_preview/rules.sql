-- A preview renders a Markdown page as a run does, its links to the Markdown files beside it
-- rewritten.
.read ../markdown_escaped/rules.sql
