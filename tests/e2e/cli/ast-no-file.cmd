ast --full
