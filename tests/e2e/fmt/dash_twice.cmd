fmt - --check -
