-- A dry run lists Markdown pages with the titles a run gives them.
.read ../markdown_escaped/rules.sql
