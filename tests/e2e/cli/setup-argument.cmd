setup now
