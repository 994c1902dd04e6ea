build --tac-linked l.txt --tac-out t.txt -o out a.vesk
