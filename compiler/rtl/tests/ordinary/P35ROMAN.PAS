program P35Roman;
{ Roman numerals both ways, with typed constant tables. }
const
  Values: array [1..13] of LONGINT = (1000, 900, 500, 400, 100, 90, 50, 40, 10, 9, 5, 4, 1);
  Symbols: array [1..13] of STRING[2] = ('M', 'CM', 'D', 'CD', 'C', 'XC', 'L', 'XL', 'X', 'IX', 'V', 'IV', 'I');

function ToRoman(n: LONGINT): STRING;
var
  i: LONGINT;
  s: STRING;
begin
  s := '';
  for i := 1 to 13 do
    while n >= Values[i] do
    begin
      s := s + Symbols[i];
      n := n - Values[i];
    end;
  ToRoman := s;
end;

function Digit(c: CHAR): LONGINT;
begin
  case c of
    'I': Digit := 1;
    'V': Digit := 5;
    'X': Digit := 10;
    'L': Digit := 50;
    'C': Digit := 100;
    'D': Digit := 500;
    'M': Digit := 1000;
  else
    Digit := 0;
  end;
end;

function FromRoman(const s: STRING): LONGINT;
var
  i, v, total: LONGINT;
begin
  total := 0;
  for i := 1 to Length(s) do
  begin
    v := Digit(s[i]);
    if (i < Length(s)) and (v < Digit(s[i + 1])) then total := total - v
    else total := total + v;
  end;
  FromRoman := total;
end;

var
  years: array [1..6] of LONGINT;
  i: LONGINT;
  r: STRING;
begin
  years[1] := 1; years[2] := 4; years[3] := 1987; years[4] := 2024; years[5] := 3999; years[6] := 444;
  for i := 1 to 6 do
  begin
    r := ToRoman(years[i]);
    WriteLn(years[i]:5, ' ', r:15, ' ', FromRoman(r));
  end;
end.
