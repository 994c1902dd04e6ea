build %f -o /nonexistent-dir/%n
