dedupe linux strings.tac full
