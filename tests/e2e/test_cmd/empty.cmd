test empty
