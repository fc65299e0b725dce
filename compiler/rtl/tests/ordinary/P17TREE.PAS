program P17Tree;
{ A binary search tree: insertion, traversals, height, search. }
type
  PTree = ^TTree;
  TTree = record
    Key: LONGINT;
    Left, Right: PTree;
  end;
var
  root: PTree;
  keys: array [1..9] of LONGINT;
  i: LONGINT;

procedure Insert(var t: PTree; k: LONGINT);
begin
  if t = nil then
  begin
    New(t);
    t^.Key := k;
    t^.Left := nil;
    t^.Right := nil;
  end
  else if k < t^.Key then
    Insert(t^.Left, k)
  else
    Insert(t^.Right, k);
end;

procedure InOrder(t: PTree);
begin
  if t <> nil then
  begin
    InOrder(t^.Left);
    Write(t^.Key, ' ');
    InOrder(t^.Right);
  end;
end;

procedure PreOrder(t: PTree);
begin
  if t <> nil then
  begin
    Write(t^.Key, ' ');
    PreOrder(t^.Left);
    PreOrder(t^.Right);
  end;
end;

function Height(t: PTree): LONGINT;
var
  l, r: LONGINT;
begin
  if t = nil then
    Height := 0
  else
  begin
    l := Height(t^.Left);
    r := Height(t^.Right);
    if l > r then Height := l + 1 else Height := r + 1;
  end;
end;

function Find(t: PTree; k: LONGINT): BOOLEAN;
begin
  while (t <> nil) and (t^.Key <> k) do
    if k < t^.Key then t := t^.Left else t := t^.Right;
  Find := t <> nil;
end;

begin
  keys[1] := 50; keys[2] := 30; keys[3] := 70; keys[4] := 20; keys[5] := 40;
  keys[6] := 60; keys[7] := 80; keys[8] := 35; keys[9] := 65;
  root := nil;
  for i := 1 to 9 do Insert(root, keys[i]);
  InOrder(root); WriteLn;
  PreOrder(root); WriteLn;
  WriteLn('height ', Height(root));
  WriteLn(Find(root, 35), ' ', Find(root, 36));
end.
