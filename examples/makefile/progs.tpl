[= zephrin5 template mk =]
[= (dne "-d" "# ") =]

CC ?= cc
CFLAGS ?= -Wall -Wextra -Werror
PREFIX ?= /usr/local
PROGRAMS = [= FOR program " " =][= name =][= ENDFOR =]

all: $(PROGRAMS)
[= FOR program =]
[= name =]: [= FOR src " " =][= src =][= ENDFOR =]
	$(CC) $(CFLAGS) -o $@ [= FOR src " " =][= src =][= ENDFOR =]
[= ENDFOR =]
install: all
[= (makefile-script "
mkdir -p $(DESTDIR)$(PREFIX)/bin
for p in $(PROGRAMS)
do
  cp $p $(DESTDIR)$(PREFIX)/bin/$p || exit 1
  echo installed $p
done
") =]

clean:
	rm -f $(PROGRAMS)

.PHONY: all install clean
