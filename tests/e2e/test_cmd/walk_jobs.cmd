test walk -j 3
