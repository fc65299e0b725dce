program sortlife;
{ sorting, searching, sieve, game of life, binary tree, goto }
label 10, 20;
const
  N = 60;
  W = 20; H = 10;
type
  TArr = array[1..N] of integer;
  TGrid = array[0..H + 1, 0..W + 1] of boolean;
  PTree = ^TTree;
  TTree = record
    key: integer;
    cnt: integer;
    left, right: PTree;
  end;
var
  a, b: TArr;
  seed: longint;
  i, j, gen: integer;
  g, g2: TGrid;
  root: PTree;
  sieve: array[2..500] of boolean;
  cnt: integer;

function Rnd(m: integer): integer;
begin
  seed := (seed * 1103515245 + 12345) and $7FFFFFFF;
  Rnd := (seed shr 16) mod m;
end;

procedure Swap(var x, y: integer);
var t: integer;
begin t := x; x := y; y := t end;

procedure QuickSort(var a: TArr; lo, hi: integer);
var i, j, p: integer;
begin
  i := lo; j := hi; p := a[(lo + hi) div 2];
  repeat
    while a[i] < p do inc(i);
    while a[j] > p do dec(j);
    if i <= j then begin Swap(a[i], a[j]); inc(i); dec(j) end;
  until i > j;
  if lo < j then QuickSort(a, lo, j);
  if i < hi then QuickSort(a, i, hi);
end;

procedure InsertionSort(var a: array of integer);
var i, j, t: integer;
begin
  for i := 1 to High(a) do
  begin
    t := a[i]; j := i - 1;
    while (j >= 0) and (a[j] > t) do begin a[j + 1] := a[j]; dec(j) end;
    a[j + 1] := t;
  end;
end;

function BSearch(const a: TArr; key: integer): integer;
var lo, hi, mid: integer;
begin
  lo := 1; hi := N;
  BSearch := -1;
  while lo <= hi do
  begin
    mid := (lo + hi) shr 1;
    if a[mid] = key then begin BSearch := mid; exit end
    else if a[mid] < key then lo := mid + 1
    else hi := mid - 1;
  end;
end;

procedure Insert(var t: PTree; k: integer);
begin
  if t = nil then
  begin
    new(t); t^.key := k; t^.cnt := 1; t^.left := nil; t^.right := nil;
  end
  else if k < t^.key then Insert(t^.left, k)
  else if k > t^.key then Insert(t^.right, k)
  else inc(t^.cnt);
end;

procedure Walk(t: PTree; depth: integer);
begin
  if t <> nil then
  begin
    Walk(t^.left, depth + 1);
    if t^.cnt > 1 then write(t^.key, 'x', t^.cnt, ' ') else write(t^.key, ' ');
    Walk(t^.right, depth + 1);
  end;
end;

function Height(t: PTree): integer;
var l, r: integer;
begin
  if t = nil then Height := 0
  else begin
    l := Height(t^.left); r := Height(t^.right);
    if l > r then Height := l + 1 else Height := r + 1;
  end;
end;

procedure Step;
var i, j, n, di, dj: integer;
begin
  for i := 1 to H do
    for j := 1 to W do
    begin
      n := 0;
      for di := -1 to 1 do
        for dj := -1 to 1 do
          if ((di <> 0) or (dj <> 0)) and g[i + di, j + dj] then inc(n);
      g2[i, j] := (n = 3) or (g[i, j] and (n = 2));
    end;
  g := g2;
end;

procedure Show;
var i, j: integer;
begin
  for i := 1 to H do
  begin
    for j := 1 to W do
      if g[i, j] then write('#') else write('.');
    writeln;
  end;
end;

begin
  seed := 42;
  for i := 1 to N do begin a[i] := Rnd(1000) - 300; b[i] := a[i] end;
  QuickSort(a, 1, N);
  for i := 1 to N do write(a[i]:5);
  writeln;
  InsertionSort(b);
  j := 0;
  for i := 1 to N do if a[i] <> b[i] then inc(j);
  writeln('mismatch ', j);
  writeln(BSearch(a, a[17]), ' ', BSearch(a, 5000));
  root := nil;
  for i := 1 to 40 do Insert(root, Rnd(30));
  Walk(root, 0); writeln;
  writeln('height ', Height(root));
  for i := 2 to 500 do sieve[i] := true;
  for i := 2 to 22 do
    if sieve[i] then
    begin
      j := i * i;
      while j <= 500 do begin sieve[j] := false; j := j + i end;
    end;
  cnt := 0;
  for i := 2 to 500 do if sieve[i] then inc(cnt);
  writeln('primes ', cnt);
  fillchar(g, sizeof(g), 0);
  g[2, 3] := true; g[3, 4] := true; g[4, 2] := true; g[4, 3] := true; g[4, 4] := true;
  g[7, 10] := true; g[7, 11] := true; g[7, 12] := true;
  for gen := 1 to 4 do Step;
  Show;
  i := 0;
10:
  inc(i);
  if i mod 2 = 0 then goto 20;
  write(i, ' ');
20:
  if i < 9 then goto 10;
  writeln;
end.
