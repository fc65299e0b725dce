program P25Sort;
{ Sorting: bubble, insertion, quick sort and merge sort on arrays. }
const
  N = 20;
type
  TArr = array [1..N] of LONGINT;
var
  a, b, tmp: TArr;
  i, seed: LONGINT;

function NextRand: LONGINT;
begin
  seed := (seed * 1103515245 + 12345) and $7FFFFFFF;
  NextRand := seed mod 1000;
end;

procedure Show(const a: TArr);
var
  i: LONGINT;
begin
  for i := 1 to N do Write(a[i], ' ');
  WriteLn;
end;

procedure Bubble(var a: TArr);
var
  i, j, t: LONGINT;
begin
  for i := 1 to N - 1 do
    for j := 1 to N - i do
      if a[j] > a[j + 1] then
      begin
        t := a[j]; a[j] := a[j + 1]; a[j + 1] := t;
      end;
end;

procedure InsertionSort(var a: TArr);
var
  i, j, v: LONGINT;
begin
  for i := 2 to N do
  begin
    v := a[i];
    j := i - 1;
    while (j >= 1) and (a[j] > v) do
    begin
      a[j + 1] := a[j];
      j := j - 1;
    end;
    a[j + 1] := v;
  end;
end;

procedure Quick(var a: TArr; lo, hi: LONGINT);
var
  i, j, p, t: LONGINT;
begin
  i := lo; j := hi;
  p := a[(lo + hi) div 2];
  repeat
    while a[i] < p do i := i + 1;
    while a[j] > p do j := j - 1;
    if i <= j then
    begin
      t := a[i]; a[i] := a[j]; a[j] := t;
      i := i + 1; j := j - 1;
    end;
  until i > j;
  if lo < j then Quick(a, lo, j);
  if i < hi then Quick(a, i, hi);
end;

procedure Merge(var a: TArr; lo, hi: LONGINT);
var
  mid, i, j, k: LONGINT;
begin
  if lo >= hi then Exit;
  mid := (lo + hi) div 2;
  Merge(a, lo, mid);
  Merge(a, mid + 1, hi);
  i := lo; j := mid + 1; k := lo;
  while (i <= mid) and (j <= hi) do
  begin
    if a[i] <= a[j] then begin tmp[k] := a[i]; i := i + 1; end
    else begin tmp[k] := a[j]; j := j + 1; end;
    k := k + 1;
  end;
  while i <= mid do begin tmp[k] := a[i]; i := i + 1; k := k + 1; end;
  while j <= hi do begin tmp[k] := a[j]; j := j + 1; k := k + 1; end;
  for k := lo to hi do a[k] := tmp[k];
end;

begin
  seed := 42;
  for i := 1 to N do a[i] := NextRand;
  Show(a);
  b := a; Bubble(b); Show(b);
  b := a; InsertionSort(b); Show(b);
  b := a; Quick(b, 1, N); Show(b);
  b := a; Merge(b, 1, N); Show(b);
end.
