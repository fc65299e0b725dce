unit sortu;
interface
type TArr = array[1..50] of LongInt;
procedure QSort(var a: TArr; lo, hi: Integer);
function Sorted(const a: TArr; n: Integer): Boolean;
implementation
procedure QSort(var a: TArr; lo, hi: Integer);
var i, j: Integer; p, t: LongInt;
begin
  i := lo; j := hi; p := a[(lo + hi) div 2];
  repeat
    while a[i] < p do Inc(i);
    while a[j] > p do Dec(j);
    if i <= j then begin t := a[i]; a[i] := a[j]; a[j] := t; Inc(i); Dec(j) end;
  until i > j;
  if lo < j then QSort(a, lo, j);
  if i < hi then QSort(a, i, hi);
end;
function Sorted(const a: TArr; n: Integer): Boolean;
var i: Integer;
begin Sorted := True; for i := 2 to n do if a[i - 1] > a[i] then Sorted := False end;
end.
