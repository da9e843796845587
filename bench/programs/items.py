# The twins of items.rvl over Python lists (dicts for structures): the same
# loops, each copying what it changes first, as rvo's callee gets a copy.


def setup_paren_store(n):
    return list(range(1, n + 1))


def paren_store(d):
    x = list(d)
    for k in range(len(x)):
        x[k] = x[0]
    return x[-1] + len(x)


def setup_paren_read(n):
    return list(range(1, n + 1))


def paren_read(x):
    for k in range(len(x)):
        y = x[k:k + 1]
    return y[0]


def setup_paren_item(n):
    return [0] * n


def paren_item(d):
    x = list(d)
    for k in range(len(x)):
        x[k] = k + 1
    return x[-1] + x[0]


def texts(n):
    c = [None] * n
    for k in range(n):
        c[k] = 'file%d.txt' % (k + 1)
    return len(c[-1]) + len(c)


def rows(n):
    c = [None] * n
    for k in range(n):
        c[k] = [k + 1] * 3
    return sum(c[-1])


def fields(n):
    s = [{'a': None} for _ in range(n)]
    for k in range(n):
        s[k]['a'] = [k + 1] * 2
    return sum(s[-1]['a'])


def nested(n):
    c = [None] * n
    for k in range(n):
        c[k] = [k + 1]
    return c[-1][0]


def setup_join_cells(n):
    return [[k] for k in range(1, n + 1)]


def join_cells(c):
    d = [x for cell in c for x in cell]
    return d[-1] + len(d)


def setup_join_structs(n):
    return [{'a': k} for k in range(1, n + 1)]


def join_structs(c):
    d = [dict(s) for s in c]
    return d[-1]['a'] + len(d)


def setup_delete_end(n):
    return list(range(1, n + 1))


def delete_end(d):
    c = list(d)
    for _ in range(len(c) - 1):
        del c[-1]
    return c[0] + len(c)


def setup_nested_items(n):
    return [[k, 0] for k in range(1, n + 1)]


def nested_items(d):
    c = [list(x) for x in d]
    for k in range(len(c)):
        c[k][1] = c[k][0] + 1
    return c[-1][1]


def setup_struct_read(n):
    return [{'a': k + 1, 'b': 'x'} for k in range(n)]


def struct_read(s):
    for k in range(len(s)):
        u = s[k]
    return u['a'] + len(u['b'])


def setup_struct_cells(n):
    return [{'a': 1, 'b': 2} for _ in range(n)]


def struct_cells(s):
    f = list(s[0].keys())
    q = [v for x in s for v in x.values()]
    return len(q) + len(f)


def setup_text_list(n):
    return ['file%d.txt' % ((k * 7919) % (n // 2)) for k in range(1, n + 1)]


setup_text_compare = setup_text_member = setup_text_sort = setup_text_unique = setup_text_list


def text_compare(c):
    z = 0
    for x in c:
        z += (x == 'file7.txt') + (x.upper() == 'FILE9.TXT')
    return z


def text_member(c):
    targets = {'file7.txt', 'file9.txt'}
    return sum(x in targets for x in c)


def text_sort(c):
    i = sorted(range(len(c)), key=c.__getitem__)
    return i[0] + 1 + i[-1] + 1


def text_unique(c):
    return len(sorted(set(c)))
