"""Stored pages for the search-index rows of bench.py: a cache tree of HTML
copies (header file and data file, as korvane-server keeps them) whose
visible text is generated prose, seven in ten English and three in ten
Japanese, about 4.5 KB of text a page, inside a head with a style sheet and
a script, a navigation bar and a footer. Deterministic for a seed."""

import itertools
import math
import os
import random

COMMON = ("the of and to a in is that for it as was with be by on not he I this are or his from at which but have an"
          " had they you were their one all we can her has there been if more when will would who so no she other its"
          " may these about than some time what up out only into them two first new also our any over such like after"
          " most made many before must through back years where much your way well down should because each just those"
          " people how too little state good very make world still own see men work long get here between both life"
          " being under never day same another know while last might great old year off come since against go came"
          " right used take three house city water page search home news weather market school music game price").split()


class Prose:
    def __init__(self, seed):
        self.random = random.Random(seed)
        r = self.random
        onsets = "b c d f g h l m n p r s t v w st tr ch sh th pl gr br cl".split()
        vowels = "a e i o u ea ou ai io ee".split()
        codas = ["", "", "n", "r", "s", "t", "l", "nd", "st", "ng", "ck", "m"]
        self.english = list(COMMON)
        while len(self.english) < 30000:
            self.english.append("".join(r.choice(onsets) + r.choice(vowels) + r.choice(codas)
                                        for _ in range(r.randint(1, 3))))
        kanji = [chr(0x4E00 + (i * 7919) % 20000) for i in range(2000)]
        kanji_weights = list(itertools.accumulate(1.0 / k for k in range(1, len(kanji) + 1)))
        self.japanese = []
        while len(self.japanese) < 12000:
            if r.random() < 0.2:
                self.japanese.append("".join(chr(0x30A2 + r.randrange(82)) for _ in range(r.randint(2, 5))))
            else:
                n = 3 if r.random() < 0.25 else 2
                self.japanese.append("".join(r.choices(kanji, cum_weights=kanji_weights, k=n)))
        self.en_weights = list(itertools.accumulate(1.0 / k for k in range(1, len(self.english) + 1)))
        self.ja_weights = list(itertools.accumulate(1.0 / k for k in range(1, len(self.japanese) + 1)))

    def english_text(self, size):
        r = self.random
        out, length = [], 0
        while length < size:
            words = r.choices(self.english, cum_weights=self.en_weights, k=r.randint(6, 24))
            sentence = " ".join(words)
            sentence = sentence[0].upper() + sentence[1:] + ". "
            out.append(sentence)
            length += len(sentence)
        return "".join(out)

    def japanese_text(self, size):
        r = self.random
        particles = "は が を に の で と も へ から まで より".split()
        endings = "する した します しました です でした ある あった いる ない なる された られる だろう".split()
        out, length = [], 0
        while length < size:
            nouns = r.choices(self.japanese, cum_weights=self.ja_weights, k=r.randint(3, 6))
            sentence = "".join(n + r.choice(particles) + ("、" if r.random() < 0.15 else "") for n in nouns[:-1])
            sentence += nouns[-1] + r.choice(endings) + "。"
            out.append(sentence)
            length += len(sentence.encode())
        return "".join(out)

    def page(self):
        r = self.random
        japanese = r.random() < 0.3
        size = int(min(60000, max(300, r.lognormvariate(math.log(4500) - 0.18, 0.6))))
        text = self.japanese_text(size) if japanese else self.english_text(size)
        title = (self.japanese_text(30) if japanese else self.english_text(30)).split("。")[0].split(".")[0]
        style = "".join(".c%d { margin: %dpx; color: #%06d; }\n" % (r.randrange(500), r.randrange(20),
                                                                    r.randrange(999999))
                        for _ in range(r.randint(20, 80)))
        script = "".join("function f%d(a, b) { return document.getElementById('x%d') ? a + b : a * %d; }\n" % (
            f, r.randrange(900), r.randrange(9)) for f in range(r.randint(10, 60)))
        nav = " ".join('<a class="nav" href="/section/%d">%s</a>' % (i, self.english[100 + i]) for i in range(12))
        period = "。" if japanese else ". "
        sentences = [s + period for s in text.split(period) if s]
        paragraphs = "</p>\n<p>".join("".join(sentences[i:i + 5]) for i in range(0, len(sentences), 5))
        return ('<!DOCTYPE html><html lang="%s"><head><meta charset="utf-8"><title>%s</title>\n<style>\n%s</style>\n'
                '<script>\n%s</script></head>\n<body><header><nav>%s</nav></header>\n<main><article><h1>%s</h1>\n'
                '<p>%s</p></article></main>\n<footer><a href="/about">About</a> &copy; 2026</footer></body></html>\n' % (
                    "ja" if japanese else "en", title, style, script, nav, title, paragraphs))


def write_tree(cache_dir, count, seed=11, host="pages.test"):
    """Writes `count` stored pages below cache_dir/host/; returns their HTML bytes."""
    prose = Prose(seed)
    total = 0
    for n in range(count):
        d = os.path.join(cache_dir, host, "d%d" % (n % 100))
        os.makedirs(d, exist_ok=True)
        body = prose.page().encode()
        total += len(body)
        name = os.path.join(d, "p%d.html" % n)
        with open(name, "wb") as f:
            f.write(body)
        with open(name + ".Hhd", "wb") as f:
            f.write(b"HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: %d\r\n\r\n"
                    % len(body))
    return total
