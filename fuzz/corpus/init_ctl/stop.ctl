# comment
HELP
[x]
STOP = 1
[y]
