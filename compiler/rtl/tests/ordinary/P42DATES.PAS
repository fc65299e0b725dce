program P42Dates;
{ Calendar arithmetic: leap years, day of the week, days between dates,
  with enumerations and typed constant tables. }
type
  TWeekDay = (Sunday, Monday, Tuesday, Wednesday, Thursday, Friday, Saturday);
const
  DaysIn: array [1..12] of LONGINT = (31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31);
  DayNames: array [TWeekDay] of STRING[9] =
    ('Sunday', 'Monday', 'Tuesday', 'Wednesday', 'Thursday', 'Friday', 'Saturday');

function Leap(y: LONGINT): BOOLEAN;
begin
  Leap := ((y mod 4 = 0) and (y mod 100 <> 0)) or (y mod 400 = 0);
end;

function DayNumber(d, m, y: LONGINT): LONGINT;
var
  n, i: LONGINT;
begin
  n := 0;
  for i := 1 to y - 1 do
    if Leap(i) then n := n + 366 else n := n + 365;
  for i := 1 to m - 1 do
  begin
    n := n + DaysIn[i];
    if (i = 2) and Leap(y) then n := n + 1;
  end;
  DayNumber := n + d;
end;

function WeekDay(d, m, y: LONGINT): TWeekDay;
begin
  WeekDay := TWeekDay(DayNumber(d, m, y) mod 7);
end;

begin
  WriteLn(Leap(1900), ' ', Leap(2000), ' ', Leap(2024), ' ', Leap(2023));
  WriteLn(DayNames[WeekDay(1, 1, 2000)]);
  WriteLn(DayNames[WeekDay(25, 12, 2026)]);
  WriteLn(DayNames[WeekDay(14, 7, 1789)]);
  WriteLn(DayNumber(1, 3, 2024) - DayNumber(1, 2, 2024), ' ',
          DayNumber(1, 1, 2001) - DayNumber(1, 1, 2000));
  WriteLn(Ord(Saturday), ' ', Ord(Succ(Monday)), ' ', Pred(Saturday) = Friday);
end.
