Title of .profile
text
