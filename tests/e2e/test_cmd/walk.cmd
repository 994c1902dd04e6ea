test walk
